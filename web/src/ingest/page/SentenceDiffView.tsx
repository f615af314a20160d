import { sentenceDiff } from '../review';

/** Each changed run as a struck "-" line and a "+" line; the given text when nothing changed. */
export function SentenceDiffView({ before, after, same }: { before: string; after: string; same: string }) {
  const changes = sentenceDiff(before, after);
  if (changes.length === 0) return <p className="zi-muted">{same}</p>;
  return (
    <div className="zi-diff" data-sentence-diff="">
      {changes.map((change, i) => (
        <div key={i}>
          {change.removed !== '' && (
            <p className="zi-diff-removed">
              <span aria-hidden="true">- </span>
              <del>{change.removed}</del>
            </p>
          )}
          {change.added !== '' && (
            <p className="zi-diff-added">
              <span aria-hidden="true">+ </span>
              {change.added}
            </p>
          )}
        </div>
      ))}
    </div>
  );
}
