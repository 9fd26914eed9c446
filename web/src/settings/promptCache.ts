// The one-hour prompt cache offer: only a Claude profile on the Anthropic API itself may ask for
// it; the daemon refuses it on any other endpoint.

export const ANTHROPIC_API_HOST = 'api.anthropic.com';
/** The Anthropic API's own address, for the "Anthropic API" profile preset. */
export const ANTHROPIC_API_URL = `https://${ANTHROPIC_API_HOST}`;
/** The OpenRouter API's address; its Claude preset adds "/api", its Codex preset "/api/v1". */
export const OPENROUTER_API_URL = 'https://openrouter.ai';
export const PROMPT_CACHE_LABEL = 'Prompt cache';
export const PROMPT_CACHE_HELP =
  "How long the conversation's prompt cache lasts between turns. With 1 hour a session that waits on CI or a test run does not pay for the whole conversation again, but cache writes are billed at a higher rate than with 5 minutes. Needs Claude Code 2.1.242 or later; an older CLI keeps 5 minutes.";
export const PROMPT_CACHE_SUMMARY = '1-hour prompt cache';
export const PROMPT_CACHE_OPTIONS = Object.freeze([
  { value: '5m', label: '5 minutes' },
  { value: '1h', label: '1 hour' },
] as const);

/**
 * Whether the base URL is the Anthropic API itself: "https://" + that host + an optional "/".
 * The authority is read from the raw text as well, since the parser drops a default port the
 * daemon would still refuse.
 */
export function anthropicApiEndpoint(baseUrl: string): boolean {
  const raw = /^https:\/\/([^/]*)\/?$/i.exec(baseUrl);
  if (raw === null || raw[1]?.toLowerCase() !== ANTHROPIC_API_HOST) return false;
  try {
    const url = new URL(baseUrl);
    return (
      url.protocol === 'https:' &&
      url.hostname === ANTHROPIC_API_HOST &&
      url.port === '' &&
      url.pathname === '/' &&
      url.username === '' &&
      url.password === ''
    );
  } catch {
    return false;
  }
}

export function offersPromptCache1h(
  profile: { vendor?: unknown; base_url?: unknown } | null | undefined,
): boolean {
  return (
    profile?.vendor === 'claude' &&
    typeof profile.base_url === 'string' &&
    anthropicApiEndpoint(profile.base_url)
  );
}
