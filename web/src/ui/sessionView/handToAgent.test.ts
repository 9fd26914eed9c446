// @vitest-environment node
import { handToAgentMessage, safePaneLabel } from './handToAgent';

describe('safePaneLabel', () => {
  it.each<[string, string]>([
    ['build `x`\nlogs', 'build x logs'],
    ['  lots   of\t\tspace  ', 'lots of space'],
    ['evil\u202Eeman', 'evileman'],
    ['bell\u0007s', 'bells'],
    ['``', ''],
    ['', ''],
  ])('%j', (name, label) => {
    expect(safePaneLabel(name)).toBe(label);
  });
});

describe('handToAgentMessage', () => {
  it('labels an empty name "From terminal:"', () => {
    expect(handToAgentMessage('', 'ok')).toBe('From terminal:\n```\nok\n```');
  });

  it('quotes a named pane in backticks', () => {
    expect(handToAgentMessage('zsh\n`x`', 'ok')).toBe('From terminal `zsh x`:\n```\nok\n```');
  });

  it('fences text holding five backticks with six and keeps the text untouched', () => {
    const text = 'a ````` b\n  ``` c';
    expect(handToAgentMessage('t', text)).toBe(
      `From terminal \`t\`:\n\`\`\`\`\`\`\n${text}\n\`\`\`\`\`\``,
    );
  });
});
