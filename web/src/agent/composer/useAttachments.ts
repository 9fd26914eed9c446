// The images attached in the message box: the pane's draft attachments, so a tab switch keeps
// them, or, while the box does not know its pane yet, its own until the pane is known.

import { useCallback, useEffect, useRef, useState } from 'react';
import {
  readDraftAttachments,
  useDraftAttachments,
  writeDraftAttachments,
  type DraftImage,
  type PaneRef,
} from '../drafts';

export interface Attachments {
  images: readonly DraftImage[];
  /** What is attached right now, also after an await. */
  read: () => readonly DraftImage[];
  write: (images: readonly DraftImage[]) => void;
}

/** `pane` must keep its identity while it names the same pane (memoise it). */
export function useAttachments(pane: PaneRef | null): Attachments {
  const stored = useDraftAttachments(pane);
  const [own, setOwn] = useState<readonly DraftImage[]>([]);
  const ownRef = useRef(own);
  const writeOwn = useCallback((images: readonly DraftImage[]) => {
    ownRef.current = images;
    setOwn(images);
  }, []);

  // The pane is known now: what was attached before goes into its draft, ahead of what it held.
  useEffect(() => {
    if (pane === null || ownRef.current.length === 0) return;
    writeDraftAttachments(pane, [...ownRef.current, ...readDraftAttachments(pane)]);
    writeOwn([]);
  }, [pane, writeOwn]);

  const read = useCallback(
    () => (pane === null ? ownRef.current : readDraftAttachments(pane)),
    [pane],
  );
  const write = useCallback(
    (images: readonly DraftImage[]) => {
      if (pane === null) writeOwn(images);
      else writeDraftAttachments(pane, images);
    },
    [pane, writeOwn],
  );
  return { images: pane === null ? own : stored, read, write };
}
