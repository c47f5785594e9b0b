#include "identity/http_message.h"

#include <algorithm>
#include <charconv>

#include "base/clean_name.h"
#include "base/trim.h"
#include "identity/internal/text.h"

namespace identity {
namespace {

using detail::CollapseSpace;
using detail::FindIgnoringCase;
using detail::Lower;
using detail::StartsWithIgnoringCase;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// The common named entities and numeric references; anything else stays as written.
std::string DecodeEntities(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t semi = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (semi == std::string_view::npos || semi - i > 10) {
      out += text[i++];
      continue;
    }
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    std::optional<char32_t> decoded;
    if (name == "amp")
      decoded = U'&';
    else if (name == "lt")
      decoded = U'<';
    else if (name == "gt")
      decoded = U'>';
    else if (name == "quot")
      decoded = U'"';
    else if (name == "apos")
      decoded = U'\'';
    else if (name == "nbsp")
      decoded = U' ';
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t value = 0;
      const auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      if (ec == std::errc() && end == digits.data() + digits.size() && value > 0 &&
          value <= 0x10ffff && (value < 0xd800 || value > 0xdfff)) {
        decoded = static_cast<char32_t>(value);
      }
    }
    if (!decoded) {
      out += text[i++];
      continue;
    }
    AppendUtf8(out, *decoded);
    i = semi + 1;
  }
  return out;
}

std::string ShownText(std::string_view raw) {
  return detail::CutUtf8(base::CleanName(CollapseSpace(DecodeEntities(raw))), kMaxHttpText);
}

// The body of a chunked answer, as far as it arrived.
std::string Dechunk(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    const std::size_t eol = body.find("\r\n");
    if (eol == std::string_view::npos) break;
    std::string_view sizeText = body.substr(0, eol);
    sizeText = sizeText.substr(0, sizeText.find(';'));
    sizeText = base::TrimSpace(sizeText);
    std::size_t size = 0;
    const auto [end, ec] =
        std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
    if (ec != std::errc() || end != sizeText.data() + sizeText.size() || size == 0) break;
    body.remove_prefix(eol + 2);
    const std::size_t take = std::min(size, body.size());
    out.append(body.substr(0, take));
    if (take < size || body.size() < size + 2) break;
    body.remove_prefix(size + 2);
  }
  return out;
}

// The realm="..." of a challenge, or its unquoted token.
std::string RealmOf(std::string_view challenge) {
  const std::size_t at = FindIgnoringCase(challenge, "realm=");
  if (at == std::string_view::npos) return {};
  std::string_view rest = challenge.substr(at + 6);
  if (!rest.empty() && rest[0] == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(rest.substr(0, rest.find_first_of(", ")));
}

}  // namespace

std::optional<HttpUrl> ParseHttpUrl(std::string_view text) {
  if (!StartsWithIgnoringCase(text, "http://")) return std::nullopt;
  text.remove_prefix(7);
  const std::size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "/" : text.substr(slash);
  path = path.substr(0, path.find('#'));
  HttpUrl url;
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    const std::string_view portText = authority.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 ||
        port > 65535) {
      return std::nullopt;
    }
    url.Port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  const auto host = nic::IPv4Address::Parse(authority);
  if (!host) return std::nullopt;
  url.Host = *host;
  if (path.empty() || path.size() > kMaxPathLength ||
      !std::ranges::all_of(path, [](char c) { return c > 0x20 && c < 0x7f; })) {
    return std::nullopt;
  }
  url.Path = std::string(path);
  return url;
}

std::string HttpGetRequest(const HttpUrl& url) {
  std::string host = url.Host.String();
  if (url.Port != 80) host += ":" + std::to_string(url.Port);
  return "GET " + url.Path + " HTTP/1.1\r\nHost: " + host +
         "\r\nUser-Agent: bvx-ipscanner\r\nAccept: */*\r\nConnection: close\r\n\r\n";
}

std::optional<std::string_view> HttpResponse::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::optional<HttpResponse> ReadHttpResponse(std::string_view bytes) {
  bytes = bytes.substr(0, kMaxHttpResponse);
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return std::nullopt;
  std::string_view head = bytes.substr(0, headEnd + 2);
  const std::size_t eol = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, eol);
  // "HTTP/1.1 200 OK"
  if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.") || statusLine[8] != ' ') {
    return std::nullopt;
  }
  HttpResponse response;
  const std::string_view code = statusLine.substr(9, 3);
  const auto [end, ec] = std::from_chars(code.data(), code.data() + 3, response.Status);
  if (ec != std::errc() || end != code.data() + 3 || response.Status < 100 ||
      (statusLine.size() > 12 && statusLine[12] != ' ')) {
    return std::nullopt;
  }
  head.remove_prefix(eol + 2);
  while (!head.empty()) {
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    if (response.Headers.size() >= kMaxHttpHeaders) return std::nullopt;
    response.Headers.emplace_back(Lower(base::TrimSpace(line.substr(0, colon))),
                                  std::string(base::TrimSpace(line.substr(colon + 1))));
  }
  const std::string_view body = bytes.substr(headEnd + 4);
  const auto encoding = response.Header("transfer-encoding");
  if (encoding && FindIgnoringCase(*encoding, "chunked") != std::string_view::npos) {
    response.Body = Dechunk(body);
  } else {
    std::size_t length = body.size();
    if (const auto given = response.Header("content-length")) {
      std::size_t declared = 0;
      const auto [e, err] = std::from_chars(given->data(), given->data() + given->size(), declared);
      if (err == std::errc() && e == given->data() + given->size()) {
        length = std::min(length, declared);
      }
    }
    response.Body = std::string(body.substr(0, length));
  }
  return response;
}

std::optional<HttpPage> ReadHttpPage(std::string_view bytes, std::uint16_t port) {
  const auto response = ReadHttpResponse(bytes);
  if (!response) return std::nullopt;
  HttpPage page{.Port = port, .Status = response->Status};
  if (const auto server = response->Header("server")) page.Server = ShownText(*server);
  if (const auto challenge = response->Header("www-authenticate")) {
    page.Realm = ShownText(RealmOf(*challenge));
  }
  const std::string_view body = response->Body;
  std::size_t open = FindIgnoringCase(body, "<title");
  // "<title>" or "<title attr=...>", not "<titles>".
  while (open != std::string_view::npos && open + 6 < body.size() && body[open + 6] != '>' &&
         body[open + 6] != ' ' && body[open + 6] != '\t' && body[open + 6] != '\n') {
    open = FindIgnoringCase(body, "<title", open + 6);
  }
  if (open != std::string_view::npos) {
    const std::size_t start = body.find('>', open);
    if (start != std::string_view::npos) {
      const std::size_t close = FindIgnoringCase(body, "</title", start);
      const std::string_view raw = body.substr(
          start + 1, close == std::string_view::npos ? kMaxHttpText * 4 : close - start - 1);
      page.Title = ShownText(raw.substr(0, kMaxHttpText * 4));
    }
  }
  return page;
}

}  // namespace identity
