// A child's earlier reports to its parent, behind a disclosure once there is more than one.

import { reportCount, reportHistoryRows, type PaneReport } from '../../sessions/awaits';

export function ReportHistory({ report, title }: { report: PaneReport | null; title: string }) {
  const count = reportCount(report);
  if (report === null || count < 2) return null;
  return (
    <details className="report-history">
      <summary aria-label={`History of ${title}`}>History ({count})</summary>
      <ol className="report-history-rows">
        {reportHistoryRows(report).map((row, at) => (
          <li key={at} className="report-history-row">
            <span className="report-history-label">{row.label}</span>
            {row.when !== '' && <span className="report-history-when">{row.when}</span>}
            <span className="report-history-delivery">{row.delivery}</span>
          </li>
        ))}
      </ol>
    </details>
  );
}
