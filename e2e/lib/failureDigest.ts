// A short digest of the run's failures, printed last: each failed test with the opening lines of
// its error. A log that keeps only its tail (as a CI summary does) then still says what failed
// and what the failing wait saw, not only which test it was.

import type { FullResult, Reporter, TestCase, TestResult } from '@playwright/test/reporter';

const LINES_PER_FAILURE = 4;
const CHARS_PER_LINE = 400;

// Terminal colour codes in error messages are noise in a log.
const plain = (text: string) => text.replace(/\u001b\[[0-9;]*m/g, '');

export default class FailureDigest implements Reporter {
  private failures: string[] = [];

  onTestEnd(test: TestCase, result: TestResult): void {
    if (result.status === 'passed' || result.status === 'skipped' || result.status === test.expectedStatus) return;
    const title = test.titlePath().filter(Boolean).join(' › ');
    const message = plain(result.error?.message ?? result.status)
      .split('\n')
      .map((line) => line.trimEnd())
      .filter((line) => line !== '')
      .slice(0, LINES_PER_FAILURE)
      .map((line) => `    ${line.length > CHARS_PER_LINE ? `${line.slice(0, CHARS_PER_LINE)}…` : line}`);
    this.failures.push([`  ${title} (${result.status})`, ...message].join('\n'));
  }

  onEnd(_result: FullResult): void {
    if (this.failures.length === 0) return;
    console.log(`\n== failures in brief (${this.failures.length})\n${this.failures.join('\n')}`);
  }

  printsToStdio(): boolean {
    return true;
  }
}
