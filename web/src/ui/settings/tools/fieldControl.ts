// What each control of the plugin settings form is handed by its row.

import type { SettingField } from '../../../core/plugins';

export interface FieldControlProps {
  field: SettingField;
  stored: unknown;
  inputId: string;
  labelId: string;
  disabled: boolean;
  saving: boolean;
  /** Stores the value; the refusal lands under the row. */
  save: (value: unknown) => Promise<boolean>;
  /** Puts a refusal under the row without asking the daemon; null clears it. */
  refuse: (text: string | null) => void;
}
