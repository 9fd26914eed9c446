// A long conversation for an agent pane's log (the development daemon's "agent/append"): a
// question, then its answer, in turn; with `codeEvery`, every such answer carries a code block.

export function questionsAndAnswers(count: number, codeEvery = 0): Record<string, unknown>[] {
  return Array.from({ length: count }, (_, i) => {
    const n = Math.floor(i / 2);
    if (i % 2 === 0) return { type: 'message.user', text: `Question ${n}`, images: [] };
    const text =
      codeEvery > 0 && n % codeEvery === 0
        ? `Answer ${n}:\n\n\`\`\`ts\nconst step = ${n};\nexport default step;\n\`\`\``
        : `Answer ${n}`;
    return { type: 'message.assistant', blocks: [{ kind: 'text', text }], streaming: false };
  });
}
