// Names in a sentence: "a and b", "a, b and c"; the same with "or".

function joined(names: readonly string[], word: string): string {
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} ${word} ${names[names.length - 1] ?? ''}`;
}

export const namesAnd = (names: readonly string[]): string => joined(names, 'and');
export const orList = (names: readonly string[]): string => joined(names, 'or');
