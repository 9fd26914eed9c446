// One cell of the model table copied as CSV.

/** Leading characters a spreadsheet opens as a formula. */
const FORMULA_START = /^[=+\-@\t\r]/;

/**
 * A text cell that could open as a formula gets an apostrophe first; a cell with a quote, comma
 * or line feed is then quoted with inner quotes doubled. Numbers are written as they are.
 */
export function csvCell(value: string | number | null): string {
  if (value === null) return '';
  if (typeof value === 'number') return String(value);
  const text = FORMULA_START.test(value) ? `'${value}` : value;
  return /[",\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}
