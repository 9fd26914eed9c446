// The sanitised diagnostic report that About and the failure notice copy: versions, the platform's
// family name, the protocol and the diagnostic entries, as pretty JSON.

import { safeVersion } from '../core/diagnostics';

export type PlatformName = 'Windows' | 'Linux' | 'macOS' | 'Android' | 'unknown';

export interface DiagnosticReportInput {
  clientVersion: unknown;
  daemonVersion: unknown;
  /** The navigator's platform text. */
  platform: string;
  protocol: unknown;
  entries: readonly unknown[];
  adminDocumentTrace?: unknown;
}

/** The platform family of a navigator platform text; Android before Linux, which it also says. */
export function diagnosticPlatform(platform: string): PlatformName {
  if (/android/i.test(platform)) return 'Android';
  if (/win/i.test(platform)) return 'Windows';
  if (/linux/i.test(platform)) return 'Linux';
  if (/mac/i.test(platform)) return 'macOS';
  return 'unknown';
}

export function diagnosticReport(input: DiagnosticReportInput): string {
  const report: Record<string, unknown> = {
    client: safeVersion(input.clientVersion) ?? 'unknown',
    daemon: safeVersion(input.daemonVersion) ?? 'unknown',
    platform: diagnosticPlatform(input.platform),
    protocol: Number.isSafeInteger(input.protocol) ? input.protocol : null,
    errors: input.entries,
  };
  if (input.adminDocumentTrace !== undefined) report.adminDocumentTrace = input.adminDocumentTrace;
  return JSON.stringify(report, null, 2);
}
