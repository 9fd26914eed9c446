// The Projects header's view button: dense or airy rows, a project tree or one flat list.

import { useContextMenu } from '../kit/ContextMenu';
import { RowsGlyph } from '../kit/glyphs';
import { projectViewItems, type ProjectRowPrefs } from './projectRows';

const LABEL = 'Projects view options';

export function ProjectViewMenu({ prefs }: { prefs: ProjectRowPrefs }) {
  const menu = useContextMenu();
  return (
    <button
      type="button"
      className="session-row-button"
      aria-label={LABEL}
      title={LABEL}
      aria-haspopup="menu"
      onClick={(event) => {
        const box = event.currentTarget.getBoundingClientRect();
        menu.open({
          items: projectViewItems(prefs),
          at: { x: box.left, y: box.bottom },
          label: LABEL,
          control: true,
        });
      }}
    >
      <RowsGlyph size={14} />
    </button>
  );
}
