// A session row's pull request outcome: "Merged" or "PR closed", unless the session's finished
// babysit watch on that same pull request already says so.

import { prLabel, readWatch } from '../../babysit/watch';
import type { Tab } from '../../core/types/machineState';
import { tabPullRequestLink } from '../../git/pullRequest';
import { drivenSessionPane } from '../../sessions/awaits';
import '../git/gitSheet.css';

export function PullRequestPill({ tab }: { tab: Tab }) {
  const link = tabPullRequestLink(tab);
  if (link === null) return null;
  const watch = readWatch(drivenSessionPane(tab)?.watch);
  if (
    !link.acceptancePending &&
    watch?.status === 'completed' &&
    watch.pr !== undefined &&
    prLabel(watch.pr.url).toLowerCase() === prLabel(link.url).toLowerCase()
  )
    return null;
  const title =
    link.state === 'closed'
      ? 'Pull request closed'
      : link.acceptancePending
        ? 'Pull request merged, its cards still wait for acceptance'
        : 'Pull request merged';
  return (
    <span className="pr-pill" data-state={link.state} title={`${title}: ${link.url}`}>
      {link.state === 'merged' ? 'Merged' : 'PR closed'}
    </span>
  );
}
