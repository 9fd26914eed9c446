import { Fragment } from 'react';
import { fingerprintWords, spokenWord } from './fingerprintWords';

/** The six spoken words on one line (when there are any) and the whole fingerprint beneath. */
export function FingerprintWordsBlock({ fingerprint }: { fingerprint: string }) {
  const words = fingerprintWords(fingerprint);
  return (
    <div className="fingerprint-block">
      {words.length > 0 && (
        <p className="fingerprint-words" data-testid="fingerprint-words">
          {words.map((word, i) => (
            <Fragment key={i}>
              {i > 0 && ' '}
              <span className="fingerprint-word">{spokenWord(word, i)}</span>
            </Fragment>
          ))}
        </p>
      )}
      <code className="fingerprint-hex" data-testid="fingerprint-hex">
        {fingerprint}
      </code>
    </div>
  );
}
