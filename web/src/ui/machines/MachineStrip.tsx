// The strip heading a dialog or detail that can act on more than one machine: which machine it
// shows, as a segmented choice drawn only when there is a choice, and why the shown one cannot be
// used just now.

import { Segmented } from '../kit/controls';
import { MACHINE_STRIP_LABEL, type MachineStripProps } from '../../machines/dialogMachine';
import './machineStrip.css';

export function MachineStrip(props: MachineStripProps) {
  return (
    <div className="machine-strip">
      {props.options.length >= 2 && (
        <Segmented
          label={MACHINE_STRIP_LABEL}
          value={props.value}
          options={props.options.map((o) => ({ value: o.id, label: o.name }))}
          onChange={props.onChange}
        />
      )}
      {props.note !== undefined && (
        <p className="machine-strip-note" role="status">
          {props.note}
        </p>
      )}
    </div>
  );
}
