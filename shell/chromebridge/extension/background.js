// The service worker: keeps the link to the bridge program up. Chrome stops an idle worker with
// its timers after about 30 seconds, so the alarm is what brings the link back.
import { createBridge } from './bridge.js';

const RECONNECT_ALARM = 'tarvo-bridge-reconnect';

const bridge = createBridge({
  chrome,
  userAgent: navigator.userAgent,
  setTimeout: (fn, ms) => setTimeout(fn, ms),
});

chrome.runtime.onStartup.addListener(() => bridge.connect());
chrome.runtime.onInstalled.addListener(() => bridge.connect());
chrome.alarms.create(RECONNECT_ALARM, { periodInMinutes: 1 });
chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === RECONNECT_ALARM) bridge.connect();
});
bridge.connect();
