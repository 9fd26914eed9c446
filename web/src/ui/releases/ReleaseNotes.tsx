// Releases as a list: each version as a heading, each note after its side label. Only ever text.

import { SIDE_LABEL, type ReleaseSection } from '../../releases/changelog';
import './releases.css';

export function ReleaseNotes(props: {
  sections: readonly ReleaseSection[];
  /** A word after a version heading (installed, update available), or none. */
  markOf?: (version: string) => string | null;
}) {
  return (
    <div className="release-notes">
      {props.sections.map((section) => {
        const mark = props.markOf?.(section.version) ?? null;
        return (
          <section key={section.version} className="release-notes-section">
            <h4 className="release-notes-version">
              {section.version}
              {mark !== null && <span className="release-notes-mark">{mark}</span>}
            </h4>
            <ul className="release-notes-list">
              {section.notes.map((note, i) => (
                <li key={i}>
                  {note.side !== null && (
                    <span className="release-notes-side">{SIDE_LABEL[note.side]}</span>
                  )}
                  {note.text}
                </li>
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}
