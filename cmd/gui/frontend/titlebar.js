// The title strip's menu and window buttons, for platforms where the window leaves
// its title bar to the page (the shell marks <html> with platform-linux). The buttons
// call the shell's window operations; the menu opens under its button, moves with the
// arrow keys, and closes on Escape, a pick or a click elsewhere.
(() => {
  'use strict';
  const shellWindow = window.bvx && window.bvx.window;
  const menuButton = document.getElementById('btn-menu');
  const menu = document.getElementById('app-menu');
  if (!shellWindow || !menuButton || !menu) return;

  const items = () => [...menu.querySelectorAll('[role^="menuitem"]:not([aria-disabled="true"])')];

  const openMenu = () => {
    menu.hidden = false;
    menuButton.setAttribute('aria-expanded', 'true');
    menu.focus();
  };
  const closeMenu = (refocus) => {
    if (menu.hidden) return;
    menu.hidden = true;
    menuButton.setAttribute('aria-expanded', 'false');
    if (refocus) menuButton.focus();
  };

  menuButton.addEventListener('click', () => (menu.hidden ? openMenu() : closeMenu(true)));
  menu.addEventListener('keydown', (event) => {
    const list = items();
    const at = list.indexOf(document.activeElement);
    let next = -1;
    if (event.key === 'ArrowDown') next = (at + 1) % list.length;
    else if (event.key === 'ArrowUp') next = at <= 0 ? list.length - 1 : at - 1;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = list.length - 1;
    else if (event.key === 'Escape') closeMenu(true);
    else return;
    event.preventDefault();
    if (next >= 0) list[next].focus();
  });
  document.addEventListener('mousedown', (event) => {
    if (!menu.contains(event.target) && !menuButton.contains(event.target)) closeMenu(false);
  });
  window.addEventListener('blur', () => closeMenu(false));

  const onPick = (id, action) => {
    const item = document.getElementById(id);
    if (item) item.addEventListener('click', () => {
      closeMenu(false);
      action();
    });
  };
  onPick('menu-about', shellWindow.about);

  // Desktop notices about new devices during a continuous run: on until turned off here,
  // for as long as the window is open.
  const toggles = document.getElementById('menu-toggles');
  const service = window.bvx && window.bvx.backend && window.bvx.backend.App;
  if (toggles && service && service.IsNotifyingNewDevices) {
    const notify = document.createElement('button');
    notify.id = 'menu-notify';
    notify.type = 'button';
    notify.className = 'menu-item';
    notify.setAttribute('role', 'menuitemcheckbox');
    notify.textContent = 'Notify about new devices';
    const show = (on) => notify.setAttribute('aria-checked', on ? 'true' : 'false');
    show(true);
    service.IsNotifyingNewDevices().then(show, () => {});
    notify.addEventListener('click', () => {
      const on = notify.getAttribute('aria-checked') !== 'true';
      service.SetNotifyNewDevices(on).then(() => show(on), () => {});
    });
    toggles.appendChild(notify);
  }
  onPick('menu-quit', shellWindow.close);

  const buttons = [['btn-minimize', shellWindow.minimize],
                   ['btn-maximize', shellWindow.toggleMaximize],
                   ['btn-close', shellWindow.close]];
  for (const [id, action] of buttons) {
    const button = document.getElementById(id);
    if (button) button.addEventListener('click', action);
  }
})();
