// A list of option ids picked from the plugin's own picker: the stored ids as chips in their
// order, and a search box that queries the picker as the person types.

import { useEffect, useRef, useState } from 'react';
import type { ControlRequester } from '../../../core/controlRequester';
import { pluginsApi, type PluginOption } from '../../../core/plugins';
import {
  CHOICES_FAILED,
  NOTHING_ELSE,
  pickedIds,
  READ_ONLY_PICK,
} from '../../../settings/tools/formWords';
import { ChipList, type Chip } from '../SettingsRow';
import type { FieldControlProps } from './fieldControl';

export function PickField(
  props: FieldControlProps & {
    requester: ControlRequester | null;
    pluginId: string;
    workspaceId?: string;
  },
) {
  const { field, requester, pluginId, workspaceId } = props;
  const read = pickedIds(props.stored);
  const ids = 'ids' in read ? read.ids : [];
  const [known, setKnown] = useState<PluginOption[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [labels, setLabels] = useState<Record<string, string>>({});
  const [query, setQuery] = useState('');
  const [offered, setOffered] = useState<PluginOption[]>([]);
  const [open, setOpen] = useState(false);
  const [caret, setCaret] = useState(0);
  const openRef = useRef(false);
  const search = useRef<HTMLInputElement>(null);
  const chipButtons = useRef(new Map<string, HTMLButtonElement>());
  const focusAfter = useRef<string | null>(null);
  const picker = field.picker ?? '';
  const storedKey = JSON.stringify(ids);

  // The whole list, on mount and after every save.
  useEffect(() => {
    if (requester === null) return;
    let live = true;
    pluginsApi(requester)
      .options(pluginId, picker, '', workspaceId)
      .then(
        (options) => {
          if (!live) return;
          setFailed(false);
          setKnown(options);
          setLabels((l) => ({ ...l, ...Object.fromEntries(options.map((o) => [o.id, o.label])) }));
        },
        () => live && setFailed(true),
      );
    return () => {
      live = false;
    };
  }, [requester, pluginId, picker, workspaceId, storedKey]);

  // The focus a removal moved lands once the chips are redrawn.
  useEffect(() => {
    const target = focusAfter.current;
    // A chip's button takes the focus only once the save is over and it is enabled again.
    if (target === null || props.saving) return;
    focusAfter.current = null;
    if (target === '') search.current?.focus();
    else chipButtons.current.get(target)?.focus();
  }, [storedKey, props.saving]);

  const ask = (text: string) => {
    if (requester === null) return;
    pluginsApi(requester)
      .options(pluginId, picker, text, workspaceId)
      .then(
        (options) => {
          setLabels((l) => ({ ...l, ...Object.fromEntries(options.map((o) => [o.id, o.label])) }));
          setOffered(options);
          setCaret(0);
          // An answer after the list was closed does not reopen it.
          if (openRef.current) setOpen(true);
        },
        () => setFailed(true),
      );
  };
  const choices = offered.filter((o) => !ids.includes(o.id));
  const setOpenBoth = (on: boolean) => {
    openRef.current = on;
    setOpen(on);
  };
  const add = (option: PluginOption | undefined) => {
    if (option === undefined || option.disabled_reason !== undefined) return;
    setQuery('');
    setOpenBoth(false);
    void props.save([...ids, option.id]);
  };
  const remove = (id: string) => {
    const at = ids.indexOf(id);
    const rest = ids.filter((x) => x !== id);
    // Where the focus goes once the shorter list is drawn; a refused removal leaves it on the chip.
    focusAfter.current = rest[at] ?? rest[at - 1] ?? '';
    void props.save(rest).then((ok) => {
      if (!ok) focusAfter.current = null;
    });
  };
  const editable = requester !== null && !props.disabled;
  const chips: Chip[] = ids.map((id) => {
    const missing = known !== null && !known.some((o) => o.id === id);
    const label = labels[id] ?? id;
    return {
      key: id,
      label: missing ? `${id} (missing)` : label,
      missing,
      ...(editable
        ? {
            remove: {
              name: `Remove ${label}`,
              disabled: props.saving,
              onRemove: () => remove(id),
              ref: (el: HTMLButtonElement | null) => {
                if (el) chipButtons.current.set(id, el);
                else chipButtons.current.delete(id);
              },
            },
          }
        : {}),
    };
  });
  const listId = `${props.inputId}-list`;
  if ('error' in read)
    return (
      <p className="tools-field-error" role="alert">
        {read.error}
      </p>
    );
  return (
    <div className="tools-pick">
      <ChipList chips={chips} labelledBy={props.labelId} />
      {failed && <p className="settings-row-note">{CHOICES_FAILED}</p>}
      {requester === null ? (
        <p className="settings-row-note">{READ_ONLY_PICK}</p>
      ) : (
        <div className="tools-pick-search">
          <input
            ref={search}
            id={props.inputId}
            className="settings-field"
            role="combobox"
            aria-label={`Add to ${field.title}`}
            aria-expanded={open}
            aria-controls={listId}
            aria-activedescendant={open && choices[caret] ? `${listId}-${caret}` : undefined}
            disabled={props.disabled}
            value={query}
            onChange={(e) => {
              setQuery(e.currentTarget.value);
              openRef.current = true;
              ask(e.currentTarget.value);
            }}
            onBlur={() => setOpenBoth(false)}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                e.preventDefault();
                if (!open) {
                  openRef.current = true;
                  ask(query);
                  return;
                }
                const n = choices.length;
                if (n > 0) setCaret((c) => (c + (e.key === 'ArrowDown' ? 1 : n - 1)) % n);
              } else if (e.key === 'Enter' && open) {
                e.preventDefault();
                add(choices[caret]);
              } else if (e.key === 'Escape' && open) {
                e.preventDefault();
                e.stopPropagation();
                setOpenBoth(false);
              }
            }}
          />
          {open && (
            <ul className="tools-pick-list" role="listbox" id={listId}>
              {choices.length === 0 ? (
                <li className="tools-pick-empty">{NOTHING_ELSE}</li>
              ) : (
                choices.map((o, i) => (
                  <li
                    key={o.id}
                    id={`${listId}-${i}`}
                    role="option"
                    aria-selected={i === caret}
                    aria-disabled={o.disabled_reason !== undefined || undefined}
                    title={o.disabled_reason}
                    className="tools-pick-option"
                    onMouseDown={(e) => {
                      e.preventDefault();
                      add(o);
                    }}
                  >
                    <span>{o.label}</span>
                    {o.meta !== undefined && <span className="tools-pick-meta">{o.meta}</span>}
                  </li>
                ))
              )}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
