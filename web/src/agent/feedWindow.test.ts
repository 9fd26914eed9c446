import { describe, expect, it } from 'vitest';
import { seeded } from '../core/testkit';
import { Sizes } from './feedWindow';

describe('Sizes.sumBefore', () => {
  it('reads as the plain sum while the window moves, keys are added and units are measured', () => {
    const random = seeded(7);
    const sizes = new Sizes();
    let keys: string[] = [];
    let next = 0;
    const plain = (upto: number) => {
      let sum = 0;
      for (let i = 0; i < upto; i++) sum += sizes.pitchOf(keys[i]!);
      return sum;
    };
    for (let step = 0; step < 600; step++) {
      const roll = random();
      if (roll < 0.4) keys = [...keys, `u${next++}`];
      else if (roll < 0.45) keys = [`u${next++}`, ...keys];
      else if (roll < 0.5 && keys.length > 0) keys = keys.slice(0, -1);
      else if (keys.length > 0) {
        // A unit anywhere measured, as drawn or as drawn again after a scroll.
        const key = keys[Math.floor(random() * keys.length)]!;
        sizes.set(key, 20 + Math.floor(random() * 200));
      }
      if (step === 300) sizes.widthIs(800);
      if (step === 400) sizes.widthIs(600);
      // The window mostly follows the end, now and then scrolled back.
      const upto =
        random() < 0.8 ? Math.max(0, keys.length - 10) : Math.floor(random() * (keys.length + 1));
      expect(sizes.sumBefore(keys, upto)).toBeCloseTo(plain(upto), 6);
    }
  });
});
