// The dialog that asks for a YouTube link to insert into a note. It answers the
// trimmed link once it parses, or null when the user cancels.
import { useState, type FormEvent } from 'react';
import { createRoot } from 'react-dom/client';
import { useTranslation } from 'react-i18next';

import { parseYouTubeLink } from './youTube';
import './media.css';

export function YouTubeLinkDialog({ onDone }: { onDone: (link: string | null) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const [invalid, setInvalid] = useState(false);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (text.trim() === '') return;
    if (parseYouTubeLink(text)) onDone(text.trim());
    else setInvalid(true);
  };

  return (
    <div
      className="zm-dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onDone(null);
      }}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.stopPropagation();
          onDone(null);
        }
      }}
    >
      <form className="zm-dialog" role="dialog" aria-modal="true" aria-labelledby="zm-youtube-title" onSubmit={submit}>
        <h2 id="zm-youtube-title">{t('desktop.sources.youtube.title')}</h2>
        <input
          autoFocus
          type="url"
          value={text}
          placeholder="https://www.youtube.com/watch?v=…"
          aria-invalid={invalid || undefined}
          onChange={(event) => {
            setText(event.target.value);
            setInvalid(false);
          }}
        />
        {invalid && <p role="alert">{t('desktop.sources.youtube.invalid')}</p>}
        <div className="zm-dialog-buttons">
          <button type="button" onClick={() => onDone(null)}>
            {t('desktop.sources.youtube.cancel')}
          </button>
          <button type="submit" disabled={text.trim() === ''}>
            {t('desktop.sources.youtube.insert')}
          </button>
        </div>
      </form>
    </div>
  );
}

/** Shows the dialog over the page; the trimmed link, or null when cancelled. */
export function askYouTubeLink(): Promise<string | null> {
  return new Promise((resolve) => {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    const done = (link: string | null) => {
      root.unmount();
      host.remove();
      resolve(link);
    };
    root.render(<YouTubeLinkDialog onDone={done} />);
  });
}
