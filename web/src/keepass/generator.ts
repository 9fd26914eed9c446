// The client's password generator. Every character is drawn uniformly from the chosen classes
// with the platform's cryptographic random source; a password that misses a chosen class is drawn
// again whole, since patching one character would make its position predictable.

export interface GeneratorOptions {
  length: number;
  lower: boolean;
  upper: boolean;
  digits: boolean;
  symbols: boolean;
}

export const DEFAULT_OPTIONS: Readonly<GeneratorOptions> = Object.freeze({
  length: 20,
  lower: true,
  upper: true,
  digits: true,
  symbols: true,
});
export const MIN_LENGTH = 8;
export const MAX_LENGTH = 128;

export const CLASSES: readonly { key: keyof Omit<GeneratorOptions, 'length'>; chars: string }[] = [
  { key: 'lower', chars: 'abcdefghijklmnopqrstuvwxyz' },
  { key: 'upper', chars: 'ABCDEFGHIJKLMNOPQRSTUVWXYZ' },
  { key: 'digits', chars: '0123456789' },
  { key: 'symbols', chars: '!#$%&()*+,-./:;<=>?@[]^_{|}~' },
];

/** One unsigned 32-bit value. */
export type RandomSource = () => number;

const TWO_32 = 2 ** 32;

export const cryptoRandom: RandomSource = () => {
  const one = new Uint32Array(1);
  crypto.getRandomValues(one);
  return one[0] ?? 0;
};

export function uniformIndex(n: number, random: RandomSource = cryptoRandom): number {
  if (!Number.isInteger(n) || n < 1 || n > TWO_32)
    throw new RangeError('the alphabet size is out of range');
  const limit = TWO_32 - (TWO_32 % n);
  for (;;) {
    const value = random();
    if (value < limit) return value % n;
  }
}

export function chosenClasses(options: GeneratorOptions): string[] {
  return CLASSES.filter((c) => options[c.key]).map((c) => c.chars);
}

export function optionsProblem(options: GeneratorOptions): string | null {
  if (
    !Number.isInteger(options.length) ||
    options.length < MIN_LENGTH ||
    options.length > MAX_LENGTH
  )
    return 'The length is a whole number from 8 to 128.';
  if (chosenClasses(options).length === 0) return 'Choose at least one kind of character.';
  return null;
}

export function generatePassword(
  options: GeneratorOptions,
  random: RandomSource = cryptoRandom,
): string {
  const problem = optionsProblem(options);
  if (problem !== null) throw new RangeError(problem);
  const classes = chosenClasses(options);
  const alphabet = classes.join('');
  const chars = [...alphabet];
  for (;;) {
    let out = '';
    for (let i = 0; i < options.length; i += 1) out += chars[uniformIndex(chars.length, random)];
    if (classes.every((c) => [...out].some((ch) => c.includes(ch)))) return out;
  }
}
