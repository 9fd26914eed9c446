// Which platform the page runs on and what it can do. A surface asks a flag here, never the user
// agent or the presence of the shell by itself. Each table answers one frozen object per platform.

export type ClientPlatform = 'android' | 'windows' | 'linux' | 'macos' | 'browser';

export interface PlatformEnv {
  hasIpc: boolean;
  userAgent: string;
}

export interface PlatformNavigator {
  userAgent?: string;
  platform?: string;
  userAgentData?: { platform?: string };
}

export type InAppUpdate = 'android-apk' | 'none' | 'shell';

export interface Capabilities {
  localDaemon: boolean;
  daemonInstall: boolean;
  chromeBridge: boolean;
  saveDialog: boolean;
  openHostPath: boolean;
  windowState: boolean;
  devtoolsToggle: boolean;
  attentionBadge: boolean;
  rowMultiSelect: boolean;
  adminDocumentTrace: boolean;
  inAppUpdate: InAppUpdate;
}

export interface DeviceFeatures {
  qrScan: boolean;
  tailnetDiscovery: boolean;
  cameraCapture: boolean;
}

export interface NotificationCapabilities {
  askOnFirstAlert: boolean;
  tapByIntent: boolean;
  appPing: boolean;
}

type Surroundings = 'phone' | 'browser' | 'desktop';

const CAPABILITIES: Readonly<Record<Surroundings, Readonly<Capabilities>>> = {
  phone: Object.freeze({
    localDaemon: false, daemonInstall: false, chromeBridge: false, saveDialog: false, openHostPath: false,
    windowState: false, devtoolsToggle: false, attentionBadge: false, rowMultiSelect: false,
    adminDocumentTrace: false, inAppUpdate: 'android-apk',
  }),
  browser: Object.freeze({
    localDaemon: true, daemonInstall: false, chromeBridge: false, saveDialog: false, openHostPath: false,
    windowState: false, devtoolsToggle: false, attentionBadge: false, rowMultiSelect: true,
    adminDocumentTrace: false, inAppUpdate: 'none',
  }),
  desktop: Object.freeze({
    localDaemon: true, daemonInstall: true, chromeBridge: true, saveDialog: true, openHostPath: true,
    windowState: true, devtoolsToggle: true, attentionBadge: true, rowMultiSelect: true,
    adminDocumentTrace: true, inAppUpdate: 'shell',
  }),
};

const DEVICE_FEATURES: Readonly<Record<Surroundings, Readonly<DeviceFeatures>>> = {
  phone: Object.freeze({ qrScan: true, tailnetDiscovery: false, cameraCapture: true }),
  browser: Object.freeze({ qrScan: false, tailnetDiscovery: false, cameraCapture: false }),
  desktop: Object.freeze({ qrScan: false, tailnetDiscovery: true, cameraCapture: false }),
};

const NOTIFICATIONS: Readonly<Record<Surroundings, Readonly<NotificationCapabilities>>> = {
  phone: Object.freeze({ askOnFirstAlert: true, tapByIntent: true, appPing: false }),
  browser: Object.freeze({ askOnFirstAlert: false, tapByIntent: false, appPing: true }),
  desktop: Object.freeze({ askOnFirstAlert: false, tapByIntent: false, appPing: true }),
};

/** The shell injects one bindings object into the app's top frame. */
export function hasShellIpc(scope: unknown = typeof globalThis === 'undefined' ? undefined : globalThis): boolean {
  if (typeof scope !== 'object' || scope === null) return false;
  return (scope as Record<string, unknown>).__TARVO_IPC__ !== undefined;
}

export function isAndroidUserAgent(userAgent: string): boolean {
  return /android/i.test(userAgent);
}

function readEnv(env: Partial<PlatformEnv> = {}): PlatformEnv {
  return {
    hasIpc: env.hasIpc ?? hasShellIpc(),
    userAgent: env.userAgent ?? (typeof navigator === 'undefined' ? '' : navigator.userAgent),
  };
}

export function clientPlatform(env?: Partial<PlatformEnv>): ClientPlatform {
  const { hasIpc, userAgent } = readEnv(env);
  if (!hasIpc) return 'browser';
  if (isAndroidUserAgent(userAgent)) return 'android';
  if (/windows|win32|win64/i.test(userAgent)) return 'windows';
  if (/macintosh|mac os|darwin/i.test(userAgent)) return 'macos';
  return 'linux';
}

function surroundings(env?: Partial<PlatformEnv>): Surroundings {
  const platform = clientPlatform(env);
  if (platform === 'android') return 'phone';
  return platform === 'browser' ? 'browser' : 'desktop';
}

export function capabilities(env?: Partial<PlatformEnv>): Readonly<Capabilities> {
  return CAPABILITIES[surroundings(env)];
}

export function deviceFeatures(env?: Partial<PlatformEnv>): Readonly<DeviceFeatures> {
  return DEVICE_FEATURES[surroundings(env)];
}

export function notificationCapabilities(env?: Partial<PlatformEnv>): Readonly<NotificationCapabilities> {
  return NOTIFICATIONS[surroundings(env)];
}

/** Only a phone freezes a backgrounded app and moves its traffic between networks. */
export function socketsGoStaleInBackground(env?: Partial<PlatformEnv>): boolean {
  return surroundings(env) === 'phone';
}

export function usesSoftKeyboard(env?: Partial<PlatformEnv>): boolean {
  return surroundings(env) === 'phone';
}
