// What a machine choice shows when the picked machine does not have the project yet, with the
// ways to get it there that the host can offer.

export const CLONE_THERE = 'Clone there…';
export const OPEN_A_FOLDER = 'Open a folder…';
export const ADD_A_MACHINE = 'Add a machine…';

export function missingProjectLine(project: string, machine: string): string {
  return `${project} is not on ${machine} yet.`;
}

export function MissingProjectNote(props: {
  project: string;
  machine: string;
  /** The line's id, for the field it describes. */
  id?: string;
  onClone?: () => void;
  onOpenFolder?: () => void;
  /** Adds the machine to the project's workspace, the way the workspace's own menu does. */
  onAddMachine?: () => void;
}) {
  return (
    <span className="start-machine-missing">
      <span className="start-machine-reason" id={props.id} role="status">
        {missingProjectLine(props.project, props.machine)}
      </span>
      {props.onAddMachine !== undefined && (
        <button type="button" className="button" onClick={props.onAddMachine}>
          {ADD_A_MACHINE}
        </button>
      )}
      {props.onClone !== undefined && (
        <button type="button" className="button" onClick={props.onClone}>
          {CLONE_THERE}
        </button>
      )}
      {props.onOpenFolder !== undefined && (
        <button type="button" className="button" onClick={props.onOpenFolder}>
          {OPEN_A_FOLDER}
        </button>
      )}
    </span>
  );
}
