import { describe, expect, it } from 'vitest';

import { formatCreditBalance, isZeroDecimal } from './creditBalance';

describe('formatCreditBalance', () => {
  it.each([
    ['0.005', '0.01'],
    ['0.004', '<0.01'],
    ['-0.004', '>-0.01'],
    ['9.995', '10'],
    ['1e-5', '<0.01'],
    ['5e-3', '0.01'],
    ['1.5e3', '1500'],
    ['abc', 'abc'],
    ['0', '0'],
    ['-0.00', '0'],
    ['0e7', '0'],
    ['12.5', '12.50'],
    ['007.10', '7.10'],
    ['-3.456', '-3.46'],
    ['99999999999999999999.999', '100000000000000000000'],
    ['1e30', '1e30'],
    ['-2.5E-1', '-0.25'],
    ['1.', '1'],
    ['', ''],
    ['1,5', '1,5'],
  ])('%s reads %s', (text, shown) => {
    expect(formatCreditBalance(text)).toBe(shown);
  });

  it.each([
    ['0', true],
    ['-0.000', true],
    ['+0e5', true],
    ['0.01', false],
    ['zero', false],
  ])('%s is zero: %s', (text, zero) => {
    expect(isZeroDecimal(text)).toBe(zero);
  });
});
