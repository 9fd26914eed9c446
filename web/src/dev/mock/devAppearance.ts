// The appearance of a development page as the app keeps it: read from this device, applied to
// the document and stored again on each change.

import { useState } from 'react';
import {
  applyAppearance,
  readAppearance,
  storeAppearance,
  type Appearance,
} from '../../theme/appearance';
import type { AppearanceSetters } from '../../ui/settings/AppearancePanel';

export function useDevAppearance(): { appearance: Appearance; setters: AppearanceSetters } {
  const [appearance, setAppearance] = useState(readAppearance);
  const change = (patch: Partial<Appearance>) => {
    const next = { ...appearance, ...patch };
    storeAppearance(next);
    applyAppearance(next, document.documentElement);
    setAppearance(next);
  };
  return {
    appearance,
    setters: {
      onTheme: (themeId) => change({ themeId }),
      onDensity: (density) => change({ density }),
      onGlass: (glass) => change({ glass }),
      onMonoAssistant: (monoAssistant) => change({ monoAssistant }),
      onSpellCheck: (spellCheck) => change({ spellCheck }),
      onParagraphSpacing: (paragraphSpacing) => change({ paragraphSpacing }),
      onFollowOs: (followOs) => change({ followOs }),
    },
  };
}
