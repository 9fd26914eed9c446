// A decimal text rounded to cents without floating point, as the CLI's credit balance is shown.

const PLAIN = /^(-?)(\d+(?:\.\d*)?|\.\d+)$/;
const EXPONENT = /^([+-]?)(\d+)(?:\.(\d*))?[eE]([+-]?\d+)$/;
/** Past this many integer digits an exponent text is shown as it came. */
const MAX_INTEGER_DIGITS = 21;

/** Adds one to a string of decimal digits, any length. */
function incremented(digits: string): string {
  const out = digits.split('');
  for (let i = out.length - 1; i >= 0; i -= 1) {
    if (out[i] !== '9') {
      out[i] = String(Number(out[i]) + 1);
      return out.join('');
    }
    out[i] = '0';
  }
  return `1${out.join('')}`;
}

function formatPlain(text: string): string {
  const match = PLAIN.exec(text);
  if (match === null) return text;
  const [, sign, body = ''] = match;
  const [intPart = '', fracPart = ''] = body.split('.');
  if (sign === '-') {
    const magnitude = formatPlain(body);
    if (magnitude === '0') return '0';
    return magnitude === '<0.01' ? '>-0.01' : `-${magnitude}`;
  }
  let whole = intPart.replace(/^0+/, '') || '0';
  const frac = fracPart.padEnd(3, '0');
  let hundredths = Number(frac.slice(0, 2)) + (frac.charAt(2) >= '5' ? 1 : 0);
  if (whole === '0' && !/[1-9]/.test(fracPart)) return '0';
  if (whole === '0' && hundredths === 0) return '<0.01';
  if (hundredths === 100) {
    whole = incremented(whole);
    hundredths = 0;
  }
  return hundredths === 0 ? whole : `${whole}.${String(hundredths).padStart(2, '0')}`;
}

function formatExponent(text: string, match: RegExpExecArray): string {
  const [, sign = '', intPart = '', fracPart = '', exponent = '0'] = match;
  const digits = intPart + fracPart;
  const first = digits.search(/[1-9]/);
  if (first < 0) return '0';
  // Where the decimal point lands, counted from the start of `digits`.
  const point = intPart.length + Number(exponent);
  const integerDigits = point - first;
  if (integerDigits > MAX_INTEGER_DIGITS) return text;
  // A first digit in the fourth decimal place or later is below half a cent.
  if (integerDigits < -2) return sign === '-' ? '>-0.01' : '<0.01';
  const significant = digits.slice(first);
  const at = point - first;
  const plain =
    at <= 0
      ? `0.${'0'.repeat(-at)}${significant}`
      : at >= significant.length
        ? significant + '0'.repeat(at - significant.length)
        : `${significant.slice(0, at)}.${significant.slice(at)}`;
  return formatPlain(sign === '-' ? `-${plain}` : plain);
}

/** "12.50", "12", "<0.01", ">-0.01"; a text that is not a decimal is kept as it is. */
export function formatCreditBalance(text: string): string {
  const exponent = EXPONENT.exec(text);
  return exponent === null ? formatPlain(text) : formatExponent(text, exponent);
}

/** Whether a decimal text, plain or in exponent form, is zero in any spelling. */
export function isZeroDecimal(text: string): boolean {
  const t = text.replace(/^[+-]/, '');
  return (PLAIN.test(t) || EXPONENT.test(t)) && !/[1-9]/.test(t.split(/[eE]/)[0] ?? '');
}
