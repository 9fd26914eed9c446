// The client's Update button: it starts the install, or, where this client cannot install
// itself, is the same-looking link to the release page.

import type { Ref } from 'react';
import { RELEASE_PAGE_URL } from '../../core/protocol';
import type { Installer } from '../../releases/installer';
import { ExternalLink } from '../kit/ExternalLink';
import '../kit/button.css';

export function ClientUpdateAction({
  installer,
  label = 'Update client',
  text = 'Update',
  buttonRef,
}: {
  installer: Installer;
  label?: string;
  text?: string;
  buttonRef?: Ref<HTMLButtonElement>;
}) {
  if (!installer.canInstall)
    return (
      <ExternalLink href={RELEASE_PAGE_URL} className="button button-primary" label={label}>
        {text}
      </ExternalLink>
    );
  return (
    <button
      ref={buttonRef}
      type="button"
      className="button button-primary"
      aria-label={label}
      disabled={installer.busy}
      onClick={installer.install}
    >
      {text}
    </button>
  );
}
