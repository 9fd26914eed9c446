// A pairing QR drawn from the matrix the daemon sends: one dark square per "1" on a light ground
// that covers the quiet zone too, the same in every theme so any camera reads it.

const QUIET = 4;

export function PairQr({ size, rows }: { size: number; rows: readonly string[] }) {
  const side = size + QUIET * 2;
  const squares: string[] = [];
  rows.forEach((row, y) => {
    for (let x = 0; x < row.length; x++)
      if (row[x] === '1') squares.push(`M${x + QUIET} ${y + QUIET}h1v1h-1z`);
  });
  return (
    <svg
      className="pair-qr"
      role="img"
      aria-label="Pairing QR code"
      viewBox={`0 0 ${side} ${side}`}
      shapeRendering="crispEdges"
      data-testid="pair-qr"
    >
      <rect x={0} y={0} width={side} height={side} fill="#ffffff" />
      <path d={squares.join('')} fill="#000000" />
    </svg>
  );
}
