// @vitest-environment jsdom
import { installNativeInsets, parseNativeInsets } from './insets';

describe('native insets', () => {
  it.each([
    [
      'four valid sizes',
      { '--android-inset-top': '24px', '--android-inset-bottom': '0px' },
      { '--android-inset-top': '24px', '--android-inset-bottom': '0px' },
    ],
    ['a decimal point', { '--android-inset-top': '24.5px' }, {}],
    ['five digits', { '--android-inset-left': '12345px' }, {}],
    ['no unit', { '--android-inset-right': '24' }, {}],
    ['a number', { '--android-inset-right': 24 }, {}],
    ['another name', { '--inset-top': '24px', '--android-inset-top; color': '1px' }, {}],
    ['no object', 'top: 24px', {}],
    ['nothing', undefined, {}],
  ])('%s', (_, value, want) => {
    expect(parseNativeInsets(value)).toEqual(want);
  });

  it('applies the host’s sizes on the Android host and again when it calls back; nothing elsewhere', () => {
    const root = document.createElement('div');
    const scope: { __tarvoInsets?: unknown; __tarvoApplyInsets?: unknown } = {
      __tarvoInsets: { '--android-inset-top': '30px', '--android-inset-left': 'calc(1px)' },
    };
    installNativeInsets(root, scope, 'android');
    expect(root.style.getPropertyValue('--android-inset-top')).toBe('30px');
    expect(root.style.getPropertyValue('--android-inset-left')).toBe('');
    scope.__tarvoInsets = { '--android-inset-top': '12px' };
    (scope.__tarvoApplyInsets as () => void)();
    expect(root.style.getPropertyValue('--android-inset-top')).toBe('12px');

    const elsewhere = document.createElement('div');
    const desktop: { __tarvoInsets?: unknown; __tarvoApplyInsets?: unknown } = {
      __tarvoInsets: { '--android-inset-top': '30px' },
    };
    installNativeInsets(elsewhere, desktop, 'linux');
    expect(elsewhere.style.getPropertyValue('--android-inset-top')).toBe('');
    expect(desktop.__tarvoApplyInsets).toBeUndefined();
  });
});
