// What a WSL drive-letter folder says when WSL has not mounted its drive: why it lists nothing,
// and the two commands that mount it, to copy. The system never edits /etc/fstab itself. This
// build runs on Linux, where no client-side mounter exists, so no Mount button is offered.

import { driveFstabLine, driveMountCommand, type FolderDrive } from '../../core/controlRequester';
import { writeText } from '../../core/clipboard';
import { CopyGlyph } from '../kit/glyphs';
import { driveNotMounted, MOUNT_KEEP_HINT, MOUNT_ONCE_HINT } from './folderTexts';

function CommandLine({ text, label }: { text: string; label: string }) {
  return (
    <div className="folder-browser-command">
      <code>{text}</code>
      <button
        type="button"
        className="button button-quiet folder-browser-copy"
        aria-label={label}
        title={label}
        onClick={() => void writeText(text)}
      >
        <CopyGlyph size={13} />
      </button>
    </div>
  );
}

export function DriveHint({ drive, folder }: { drive: FolderDrive; folder: string }) {
  return (
    <div className="folder-browser-drive" role="note">
      <p>{driveNotMounted(drive.letter)}</p>
      <p className="folder-browser-quiet">{MOUNT_ONCE_HINT}</p>
      <CommandLine text={driveMountCommand(drive, folder)} label="Copy the mount command" />
      <p className="folder-browser-quiet">{MOUNT_KEEP_HINT}</p>
      <CommandLine text={driveFstabLine(drive, folder)} label="Copy the /etc/fstab line" />
    </div>
  );
}
