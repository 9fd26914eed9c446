import { describe, expect, it } from 'vitest';
import {
  FIT,
  clampView,
  panBy,
  pinchView,
  sameView,
  toggleAt,
  wheelFactor,
  wheelPixels,
  zoomAt,
  type ZoomBounds,
} from './zoom';

// A stage of 800 x 600 holding an image fitted at 800 x 400 (a wide picture).
const bounds: ZoomBounds = { stageWidth: 800, stageHeight: 600, imageWidth: 800, imageHeight: 400 };

/** Where an image point (from the image centre, at fit scale) is drawn in the view. */
const drawn = (view: { scale: number; x: number; y: number }, u: number, v: number) => ({
  x: view.x + u * view.scale,
  y: view.y + v * view.scale,
});

describe('zoom and pan', () => {
  it.each([
    ['a scale below 1 is the fitted view', { scale: 0.5, x: 30, y: 30 }, FIT],
    ['scale 1 is always centred', { scale: 1, x: 100, y: -50 }, FIT],
    ['a scale above 8 is held at 8', { scale: 20, x: 0, y: 0 }, { scale: 8, x: 0, y: 0 }],
    // At 2x the image is 1600 x 800: it overhangs by 400 sideways and 100 up and down.
    [
      'an offset past the overhang is held to it',
      { scale: 2, x: 900, y: -500 },
      { scale: 2, x: 400, y: -100 },
    ],
    [
      'an axis that still fits stays centred',
      { scale: 1.4, x: 0, y: 80 },
      { scale: 1.4, x: 0, y: 0 },
    ],
  ])('%s', (_name, view, want) => {
    expect(clampView(view, bounds)).toEqual(want);
  });

  it('zooming keeps the image point under the pointer where it was', () => {
    const point = { x: 200, y: 50 };
    const view = zoomAt(FIT, 2, point, bounds);
    // The image point that was under the pointer at fit is (200, 50) from the image centre.
    expect(drawn(view, 200, 50)).toEqual(point);
    expect(view.scale).toBe(2);
    // Zooming about the centre by the inverse factor comes back to fit.
    expect(
      zoomAt(zoomAt(FIT, 1.25, { x: 0, y: 0 }, bounds), 1 / 1.25, { x: 0, y: 0 }, bounds),
    ).toEqual(FIT);
  });

  it('double-click zooms to 2x under the pointer and back to fit; a pan at fit moves nothing', () => {
    const point = { x: -120, y: 40 };
    const zoomed = toggleAt(FIT, point, bounds);
    expect(zoomed.scale).toBe(2);
    expect(drawn(zoomed, -120, 40)).toEqual(point);
    expect(toggleAt(zoomed, point, bounds)).toEqual(FIT);
    expect(sameView(panBy(FIT, 50, 50, bounds), FIT)).toBe(true);
    expect(panBy(zoomed, -1000, 0, bounds).x).toBe(-400);
  });

  it('a wheel counts lines as 16 px, a pinch zooms five times as fast, and the opposite wheel undoes it', () => {
    expect(wheelPixels({ deltaY: 3, deltaMode: 1 })).toBe(48);
    expect(wheelPixels({ deltaY: -100, deltaMode: 0 })).toBe(-100);
    expect(wheelFactor(-100, false)).toBeCloseTo(Math.exp(0.2));
    expect(wheelFactor(-100, true)).toBeCloseTo(Math.exp(1));
    const there = zoomAt(FIT, wheelFactor(-100, false), { x: 100, y: 0 }, bounds);
    const back = zoomAt(there, wheelFactor(100, false), { x: 100, y: 0 }, bounds);
    expect(back.scale).toBeCloseTo(1);
    expect(sameView(back, FIT)).toBe(true);
  });

  it.each([
    {
      name: 'pointers moving apart zoom about their starting midpoint, keeping the image point there',
      from: [
        { x: 100, y: 0 },
        { x: 300, y: 0 },
      ],
      to: [
        { x: 0, y: 0 },
        { x: 400, y: 0 },
      ],
      scale: 2,
      fixed: { image: { x: 200, y: 0 }, drawnAt: { x: 200, y: 0 } },
    },
    {
      name: 'the midpoint moving pans with it',
      from: [
        { x: 100, y: 0 },
        { x: 300, y: 0 },
      ],
      to: [
        { x: 50, y: 40 },
        { x: 450, y: 40 },
      ],
      scale: 2,
      fixed: { image: { x: 200, y: 0 }, drawnAt: { x: 250, y: 40 } },
    },
    {
      name: 'pointers closing in from fit stay at fit',
      from: [
        { x: -100, y: 0 },
        { x: 100, y: 0 },
      ],
      to: [
        { x: -20, y: 0 },
        { x: 20, y: 0 },
      ],
      scale: 1,
      fixed: null,
    },
    {
      name: 'pointers that came down on one spot never zoom',
      from: [
        { x: 10, y: 10 },
        { x: 10, y: 10 },
      ],
      to: [
        { x: 60, y: 10 },
        { x: 90, y: 10 },
      ],
      scale: 1,
      fixed: null,
    },
  ] as const)('$name', ({ from, to, scale, fixed }) => {
    const view = pinchView({ start: FIT, from, to }, bounds);
    expect(view.scale).toBe(scale);
    if (fixed !== null) expect(drawn(view, fixed.image.x, fixed.image.y)).toEqual(fixed.drawnAt);
    else expect(view).toEqual(FIT);
  });

  it('a pinch is read from its start: moving back to where it began gives the view it began with', () => {
    const start = zoomAt(FIT, 3, { x: 120, y: -40 }, bounds);
    const from = [
      { x: -50, y: 10 },
      { x: 150, y: 60 },
    ] as const;
    const wide = pinchView(
      {
        start,
        from,
        to: [
          { x: -90, y: 0 },
          { x: 190, y: 70 },
        ],
      },
      bounds,
    );
    expect(wide.scale).toBeGreaterThan(start.scale);
    expect(pinchView({ start, from, to: from }, bounds)).toEqual(start);
  });
});
