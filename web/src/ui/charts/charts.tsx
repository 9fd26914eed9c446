// The Stats page's charts, drawn element by element: stacked columns per day or week, limit
// lines per machine, and session lines per vendor. d3-scale and d3-shape give the scales, ticks
// and paths; colours come only from the --chart-N tokens.

import { scaleBand, scaleLinear } from 'd3-scale';
import { line } from 'd3-shape';
import { useEffect, useId, useRef, useState, type RefObject } from 'react';
import {
  columnText,
  niceMax,
  tokenLabel,
  type SessionLine,
  type StatsColumn,
  type StatsSeries,
} from '../../stats/model';
import { Tooltip } from '../kit/Tooltip';
import './charts.css';

export const MARGIN = { left: 44, right: 6, top: 8, bottom: 22 };
const GAP = 2;
const RADIUS = 4;
const DEFAULT_WIDTH = 640;

export const chartColour = (slot: number) => `var(--chart-${Math.min(4, Math.max(1, slot))})`;

/** The container's width, 640 until measured, following resizes. */
export function useMeasuredWidth(): [RefObject<HTMLDivElement | null>, number] {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(DEFAULT_WIDTH);
  useEffect(() => {
    const element = ref.current;
    if (element === null || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver((entries) => {
      const w = entries[0]?.contentRect.width ?? 0;
      if (w > 0) setWidth(Math.round(w));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return [ref, width];
}

/** A rectangle whose top corners are rounded. */
function roundedTop(x: number, y: number, w: number, h: number, r: number): string {
  const rr = Math.min(r, w / 2, h);
  return `M${x},${y + h}V${y + rr}Q${x},${y} ${x + rr},${y}H${x + w - rr}Q${x + w},${y} ${x + w},${y + rr}V${y + h}Z`;
}

/** Horizontal grid lines with their labels left of the plot. */
function Grid({
  ticks,
  y,
  width,
  label,
}: {
  ticks: readonly number[];
  y: (v: number) => number;
  width: number;
  label: (v: number) => string;
}) {
  return ticks.map((t) => (
    <g key={t}>
      <line className="chart-grid" x1={MARGIN.left} x2={width - MARGIN.right} y1={y(t)} y2={y(t)} />
      <text className="chart-axis" x={MARGIN.left - 4} y={y(t)} textAnchor="end" dy="0.32em">
        {label(t)}
      </text>
    </g>
  ));
}

function Hatch({ id }: { id: string }) {
  return (
    <defs>
      <pattern
        id={id}
        width="6"
        height="6"
        patternUnits="userSpaceOnUse"
        patternTransform="rotate(45)"
      >
        <rect width="6" height="6" fill="var(--chart-4)" opacity="0.18" />
        <line x1="0" y1="0" x2="0" y2="6" stroke="var(--chart-4)" strokeWidth="2" />
      </pattern>
    </defs>
  );
}

export function StackedColumns({
  columns,
  series,
  height = 240,
  format = tokenLabel,
  values,
}: {
  columns: readonly StatsColumn[];
  series: readonly StatsSeries[];
  height?: number;
  format?: (n: number) => string;
  /** One figure per column instead of the stacked series (a single series). */
  values?: readonly (number | null)[];
}) {
  const [ref, width] = useMeasuredWidth();
  const hatch = useId().replaceAll(':', '');
  const totals = columns.map((c, i) => (values ? (values[i] ?? 0) : c.total));
  const top = niceMax(Math.max(0, ...totals) * 1.04);
  const x = scaleBand<string>()
    .domain(columns.map((c) => c.key))
    .range([MARGIN.left, width - MARGIN.right])
    .paddingInner(0);
  const y = scaleLinear()
    .domain([0, top])
    .range([height - MARGIN.bottom, MARGIN.top]);
  const band = x.bandwidth();
  const barWidth = Math.min(24, band * 0.64);
  const labelEvery = Math.max(1, Math.ceil(56 / Math.max(1, band)));
  const grid = [0, 0.25, 0.5, 0.75, 1].map((q) => q * top);
  return (
    <div ref={ref} className="chart">
      <svg width={width} height={height} role="group" aria-label="Columns">
        <Hatch id={hatch} />
        <Grid ticks={grid} y={y} width={width} label={format} />
        {columns.map((c, i) => {
          const x0 = (x(c.key) ?? 0) + (band - barWidth) / 2;
          const parts: { key: string; value: number; fill: string }[] = values
            ? [{ key: 'value', value: values[i] ?? 0, fill: chartColour(1) }]
            : [
                ...series.map((s) => ({
                  key: s.key,
                  value: c.series[s.key] ?? 0,
                  fill: chartColour(s.slot),
                })),
                { key: 'stale', value: c.stale, fill: `url(#${hatch})` },
              ];
          const drawn = parts.filter((p) => p.value > 0);
          let base = 0;
          const text = values
            ? `${c.title}: ${values[i] === null ? 'none' : format(values[i] ?? 0)}`
            : columnText(c, series);
          const last = i === columns.length - 1;
          // Every n-th column and the last, leaving out one that would crowd the last.
          const showLabel = last || (i % labelEvery === 0 && columns.length - 1 - i >= labelEvery);
          const tip = (
            <span className="chart-tip">
              <strong>{c.title}</strong>
              {values ? (
                <span>{values[i] === null ? 'none' : format(values[i] ?? 0)}</span>
              ) : (
                <>
                  {series
                    .filter((s) => (c.series[s.key] ?? 0) > 0)
                    .map((s) => (
                      <span key={s.key}>
                        {s.label} {format(c.series[s.key]!)}
                      </span>
                    ))}
                  {c.stale > 0 && <span>From a machine's last answer {format(c.stale)}</span>}
                  <span>Total {format(c.total)}</span>
                </>
              )}
            </span>
          );
          return (
            <g key={c.key} className="chart-column" data-today={c.today || undefined}>
              {drawn.map((p, j) => {
                const y1 = y(base);
                base += p.value;
                const y2 = y(base) + (j === drawn.length - 1 ? 0 : GAP / 2);
                const h = Math.max(0, y1 - y2 - (j === 0 ? 0 : GAP / 2));
                return j === drawn.length - 1 ? (
                  <path key={p.key} d={roundedTop(x0, y2, barWidth, h, RADIUS)} fill={p.fill} />
                ) : (
                  <rect key={p.key} x={x0} y={y2} width={barWidth} height={h} fill={p.fill} />
                );
              })}
              {showLabel && (
                <text
                  className="chart-axis"
                  x={x0 + barWidth / 2}
                  y={height - MARGIN.bottom + 14}
                  textAnchor="middle"
                >
                  {c.today ? 'Today' : c.label}
                </text>
              )}
              <Tooltip content={tip}>
                <rect
                  className="chart-hit"
                  x={x(c.key) ?? 0}
                  y={MARGIN.top}
                  width={band}
                  height={height - MARGIN.top - MARGIN.bottom}
                  tabIndex={0}
                  role="img"
                  aria-label={text}
                />
              </Tooltip>
            </g>
          );
        })}
      </svg>
    </div>
  );
}

export interface LineSeries {
  key: string;
  label: string;
  slot: number;
  dashed?: boolean;
  points: { t: number; v: number }[][];
}

/** Lines over time: limit percentages (0..100) or session counts. */
export function TimeLines({
  lines,
  start,
  end,
  height,
  max,
  ticks,
  tickLabel,
  startLabel,
  endLabel,
  dotRadius,
  named = false,
}: {
  lines: readonly LineSeries[];
  start: number;
  end: number;
  height: number;
  max: number;
  ticks: readonly number[];
  tickLabel: (v: number) => string;
  startLabel?: string;
  endLabel?: string;
  dotRadius: number;
  named?: boolean;
}) {
  const [ref, width] = useMeasuredWidth();
  const x = scaleLinear()
    .domain([start, end])
    .range([MARGIN.left, width - MARGIN.right]);
  const y = scaleLinear()
    .domain([0, max])
    .range([height - MARGIN.bottom, MARGIN.top]);
  const path = line<{ t: number; v: number }>()
    .x((p) => x(p.t))
    .y((p) => y(p.v));
  return (
    <div ref={ref} className="chart">
      <svg width={width} height={height} role="img" aria-label="Lines">
        <Grid ticks={ticks} y={y} width={width} label={tickLabel} />
        {startLabel !== undefined && (
          <text className="chart-axis" x={MARGIN.left} y={height - 6}>
            {startLabel}
          </text>
        )}
        {endLabel !== undefined && (
          <text className="chart-axis" x={width - MARGIN.right} y={height - 6} textAnchor="end">
            {endLabel}
          </text>
        )}
        {lines.map((l) => {
          const colour = chartColour(l.slot);
          const last = l.points[l.points.length - 1]?.at(-1);
          return (
            <g key={l.key}>
              {l.points.map((segment, i) =>
                segment.length === 1 && !named ? (
                  <circle
                    key={i}
                    cx={x(segment[0]!.t)}
                    cy={y(segment[0]!.v)}
                    r={dotRadius}
                    fill={colour}
                  />
                ) : (
                  <path
                    key={i}
                    d={path(segment) ?? ''}
                    fill="none"
                    stroke={colour}
                    strokeWidth={2}
                    strokeDasharray={l.dashed ? '4 3' : undefined}
                  />
                ),
              )}
              {named && last !== undefined && (
                <>
                  <circle cx={x(last.t)} cy={y(last.v)} r={dotRadius} fill={colour} />
                  <text
                    className="chart-axis"
                    x={Math.min(x(last.t) + 6, width - MARGIN.right - 40)}
                    y={y(last.v) - 6}
                  >
                    {l.label}
                  </text>
                </>
              )}
            </g>
          );
        })}
      </svg>
    </div>
  );
}

/** Session lines: a point at the middle of its step, a lone point a dot of radius 3. */
export function SessionLines({
  lines,
  start,
  end,
  step,
}: {
  lines: readonly SessionLine[];
  start: number;
  end: number;
  step: number;
}) {
  const top = niceMax(Math.max(1, ...lines.map((l) => l.peak)));
  const label = (v: number) => (Number.isInteger(v) ? String(v) : v.toFixed(1));
  return (
    <TimeLines
      lines={lines.map((l) => ({
        key: l.vendor,
        label: l.vendor,
        slot: l.slot,
        points: l.segments.map((s) => s.map((p) => ({ t: p.at + step / 2, v: p.max }))),
      }))}
      start={start}
      end={end}
      height={180}
      max={top}
      ticks={[0, top / 2, top]}
      tickLabel={label}
      dotRadius={3}
    />
  );
}
