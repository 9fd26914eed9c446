// Whether dollar amounts show in the composer footer and the sidebar for one way of paying. The
// switches read "shown"; the wire keeps "hidden", and each switch sends only its own member.

import { SettingsSwitchRow } from './SettingsRow';

export interface CostDisplayChange {
  hide_cost_footer?: boolean;
  hide_cost_sidebar?: boolean;
}

export function CostDisplayRows(props: {
  hideFooter: boolean;
  hideSidebar: boolean;
  /** Absent: both switches are disabled. */
  onChange?: (change: CostDisplayChange) => void;
}) {
  const { onChange } = props;
  return (
    <>
      <SettingsSwitchRow
        label="Show cost in the composer footer"
        description="Dollar amounts only: token counts stay, and session details always show the cost."
        checked={!props.hideFooter}
        disabled={onChange === undefined}
        onChange={(on) => onChange?.({ hide_cost_footer: !on })}
      />
      <SettingsSwitchRow
        label="Show cost in the sidebar"
        checked={!props.hideSidebar}
        disabled={onChange === undefined}
        onChange={(on) => onChange?.({ hide_cost_sidebar: !on })}
      />
    </>
  );
}
