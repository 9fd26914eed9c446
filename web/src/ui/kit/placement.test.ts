import { clamp, keepContextMenuPlace, placeAnchored, placeContextMenu } from './placement';

const viewport = { width: 800, height: 600 };

it('lets low win a collapsed range', () => {
  expect([clamp(5, 0, 10), clamp(-1, 0, 10), clamp(50, 8, -20)]).toEqual([5, 0, 8]);
});

it.each<[number, 'above' | 'below', number]>([
  [150, 'below', 188],
  [300, 'above', 92],
])('a 200 px popover under an anchor at %i opens %s at %i', (top, side, at) => {
  const place = placeAnchored({
    anchor: { top, bottom: top + 30, left: 780 },
    surface: { width: 300, height: 200 },
    viewport,
    margin: 8,
  });
  expect(place).toEqual({ side, top: at, left: 492 });
});

it.each<
  [
    string,
    { x: number; y: number },
    { width: number; height: number },
    { top: number; left: number },
  ]
>([
  [
    'down and right when it fits',
    { x: 100, y: 100 },
    { width: 200, height: 150 },
    { top: 100, left: 100 },
  ],
  [
    'left of a pointer 10 px from the right edge',
    { x: 790, y: 100 },
    { width: 200, height: 150 },
    { top: 100, left: 590 },
  ],
  [
    'upwards when taller than the space below',
    { x: 100, y: 500 },
    { width: 200, height: 150 },
    { top: 350, left: 100 },
  ],
  [
    'pinned at the margin when larger than the viewport',
    { x: 400, y: 300 },
    { width: 900, height: 700 },
    { top: 8, left: 8 },
  ],
])('a context menu opens %s', (_name, point, size, expected) => {
  expect(placeContextMenu({ point, size, viewport, margin: 8 })).toEqual(expected);
});

it('keeps a refreshed menu in place even when it no longer fits below, only clamped inside', () => {
  const place = { top: 400, left: 100 };
  expect(
    keepContextMenuPlace({ place, size: { width: 200, height: 150 }, viewport, margin: 8 }),
  ).toEqual(place);
  expect(
    keepContextMenuPlace({ place, size: { width: 200, height: 300 }, viewport, margin: 8 }),
  ).toEqual({ top: 292, left: 100 });
});
