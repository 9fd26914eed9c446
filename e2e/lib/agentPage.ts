// Opening an agent session in Chromium: the page is loaded, the session's row clicked, and the
// pane's stream connected before a test goes on.
import { expect, type Locator, type Page } from '@playwright/test';

/** Opens the session of `tab` (the demo's agent session unless told) and answers its pane. */
export async function openAgentPage(page: Page, tab = 't_agent'): Promise<Locator> {
  await page.goto('/');
  await page.locator(`[data-testid="session-row"][data-tab="${tab}"]`).click();
  const pane = page.getByTestId('agent-pane');
  await expect(pane.getByTestId('agent-conn')).toHaveAttribute('data-state', 'connected');
  return pane;
}
