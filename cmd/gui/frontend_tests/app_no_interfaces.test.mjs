// The app on a machine without a usable interface: run by no_interfaces.sh in a
// network namespace of its own that has only loopback.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, view } from './e2e_support.mjs';

let app;

after(async () => {
  if (app) await app.close();
});

test('with no usable interface the selector says so and both scans stay disabled', async () => {
  app = await launchApp();
  const v = await view(app);
  assert.deepEqual(v.nicOptions, [['', 'No interfaces found']]);
  assert.deepEqual([v.nicInfo, v.scanDisabled, v.continuousDisabled, v.status, v.statusClass],
                   ['', true, true, 'Ready', 'status idle']);
});
