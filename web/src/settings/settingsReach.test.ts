import { providerCount } from './settingsReach';

describe('the providers count', () => {
  it.each<[string, Parameters<typeof providerCount>[0], number | undefined]>([
    ['no machine has sent a catalog', [undefined, undefined], undefined],
    ['nothing listed', [], undefined],
    ['an empty catalog', [{}], 0],
    ['one machine', [{ claude: {}, codex: {} }], 2],
    [
      'a vendor two machines offer counts once',
      [{ claude: {} }, undefined, { claude: {}, gemini: {} }],
      2,
    ],
    [
      'an entry that is not a vendor block',
      [{ claude: {}, junk: 3 as never, list: [] as never }],
      1,
    ],
  ])('%s', (_name, catalogs, want) => {
    expect(providerCount(catalogs)).toBe(want);
  });
});
