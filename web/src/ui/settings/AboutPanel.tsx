// Settings > About: the About rows under the panel head.

import { AboutRows, type AboutRowsProps } from '../about/AboutRows';
import { SettingsPanelHead } from './SettingsRow';

export type AboutPanelProps = AboutRowsProps;

export function AboutPanel(props: AboutPanelProps & { compact: boolean }) {
  const { compact, ...rows } = props;
  return (
    <div className="settings-panel" data-panel="about" data-compact={compact || undefined}>
      <SettingsPanelHead title="About" description="what this client and its daemon are running" />
      <AboutRows {...rows} />
    </div>
  );
}
