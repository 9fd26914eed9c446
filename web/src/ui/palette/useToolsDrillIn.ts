// The palette's tools drill-in: the top level's tool rows, a picker's options asked of the daemon
// as the query settles, and a field a run asked for (masked when secret, typed twice when it
// must be confirmed). Every run lands through `runPluginCommand`.

import { useCallback, useMemo, useReducer, useState } from 'react';
import { opensPane, type PluginInfo, type PluginsApi } from '../../core/plugins';
import { usePickerQuery } from '../kit/listHooks';
import type { PaletteItem, RunOutcome } from './paletteItems';
import { toolItem } from './paletteItems';
import {
  enterField,
  fieldHint,
  NO_ENTRY,
  reduceTools,
  runPluginCommand,
  TOOLS_TOP,
  toolsRows,
  type FieldEntry,
  type LandingDeps,
  type PaletteToolRow,
  type PluginRunAnswer,
} from './paletteTools';
import { TOOL_GLYPH } from '../kit/glyphs';

export interface ToolsHost {
  api: PluginsApi;
  plugins: readonly PluginInfo[];
  /** The workspace a pane command lands in. */
  workspaceId: string | null;
  landing: LandingDeps;
  knows: (dialogId: string) => boolean;
  openDialog: (dialogId: string) => void;
}

interface RunParams {
  row: PaletteToolRow;
  split: boolean;
  optionId?: string;
  optionLabel?: string;
  inputs?: Record<string, string>;
}

export function useToolsDrillIn(
  host: ToolsHost | null,
  onFinished: () => void,
  onLevelChange: () => void,
) {
  const [state, dispatch] = useReducer(reduceTools, TOOLS_TOP);
  const [splitWish, setSplitWish] = useState(false);
  const [entry, setEntry] = useState<FieldEntry>(NO_ENTRY);
  const [running, setRunning] = useState(false);
  const rows = useMemo(() => (host === null ? [] : toolsRows(host.plugins, host.knows)), [host]);
  const rowOf = (plugin: string, command: string) =>
    rows.find((r) => r.plugin === plugin && r.command === command) ?? null;

  const run = useCallback(
    (params: RunParams): void => {
      if (host === null) return;
      const { row } = params;
      setRunning(true);
      const request = {
        plugin: row.plugin,
        command: row.command,
        needsTab: opensPane(row.result),
        split: params.split,
        commandTitle: row.title,
        pluginTitle: row.pluginTitle,
        ...(host.workspaceId === null ? {} : { workspaceId: host.workspaceId }),
        ...(params.optionId === undefined ? {} : { optionId: params.optionId }),
        ...(params.optionLabel === undefined ? {} : { optionLabel: params.optionLabel }),
        ...(params.inputs === undefined ? {} : { inputs: params.inputs }),
      };
      void runPluginCommand(host.api, request, host.landing).then((answer: PluginRunAnswer) => {
        setRunning(false);
        if (typeof answer === 'object') {
          setEntry(NO_ENTRY);
          dispatch({
            type: 'needs-input',
            plugin: row.plugin,
            command: row.command,
            field: answer.needsInput,
            ...(params.optionId === undefined ? {} : { optionId: params.optionId }),
            ...(params.optionLabel === undefined ? {} : { optionLabel: params.optionLabel }),
          });
          onLevelChange();
          return;
        }
        dispatch({ type: 'reset' });
        onFinished();
      });
    },
    [host, onFinished, onLevelChange],
  );

  const start = (row: PaletteToolRow, split: boolean): RunOutcome => {
    if (row.opens !== undefined) {
      host?.openDialog(row.opens);
      return;
    }
    if (row.hasPicker) {
      setSplitWish(split);
      dispatch({
        type: 'enter-command',
        plugin: row.plugin,
        command: row.command,
        hasPicker: true,
      });
      onLevelChange();
      return 'keep';
    }
    run({ row, split });
    return 'keep';
  };

  const toolItems: PaletteItem[] = rows.map((row) => toolItem(row, start));

  const picking = state.level === 'options' ? state : null;
  const picker = usePickerQuery({
    requests: host?.api ?? null,
    plugin: picking?.plugin ?? '',
    command: picking?.command ?? '',
    query: picking?.query ?? '',
    workspaceId: host?.workspaceId ?? null,
    enabled: picking !== null,
  });
  const pickedRow = picking === null ? null : rowOf(picking.plugin, picking.command);
  const optionItems: PaletteItem[] =
    picking === null || pickedRow === null
      ? []
      : (picker.options ?? []).map((option) => {
          const item: PaletteItem = {
            id: `option:${option.id}`,
            group: 'Tools',
            label: option.label,
            meta: option.disabled_reason ?? option.meta ?? '',
            glyph: TOOL_GLYPH[pickedRow.glyph],
            detail: option.fields.map((f) => ({ label: f.label, value: f.value })),
          };
          if (option.disabled_reason !== undefined) {
            item.title = option.disabled_reason;
            return item;
          }
          const go = (split: boolean) =>
            run({ row: pickedRow, split, optionId: option.id, optionLabel: option.label });
          item.run = () => (go(splitWish), 'keep');
          if (opensPane(pickedRow.result)) item.split = () => (go(true), true);
          return item;
        });

  const input = state.level === 'input' ? state : null;
  const inputRow = input === null ? null : rowOf(input.plugin, input.command);
  const commandTitle = (picking ?? input) === null ? null : ((pickedRow ?? inputRow)?.title ?? '');

  let hint: string | null = null;
  if (picking !== null) {
    if (picker.error !== null) hint = picker.error;
    else if (picker.loading && optionItems.length === 0) hint = 'Looking…';
  } else if (input !== null) hint = fieldHint(input.field, entry);

  const back = () => {
    setEntry(NO_ENTRY);
    setSplitWish(false);
    dispatch({ type: 'back' });
    onLevelChange();
  };

  return {
    level: state.level,
    running,
    toolItems,
    optionItems,
    crumb:
      picking !== null
        ? commandTitle
        : input !== null
          ? `${commandTitle ?? ''} · ${input.field.title}`
          : null,
    fieldLabel:
      picking !== null ? `Search ${commandTitle ?? ''}` : input !== null ? input.field.title : null,
    fieldValue: picking !== null ? picking.query : input !== null ? input.value : null,
    masked: input?.field.secret === true,
    hint,
    /** Takes the field's text while the drill-in owns the field; false at the top. */
    onFieldChange(next: string): boolean {
      if (picking !== null) {
        dispatch({ type: 'query', query: next });
        onLevelChange();
        return true;
      }
      if (input !== null) {
        dispatch({ type: 'input', value: next });
        return true;
      }
      return false;
    },
    /** Enter in a field and Backspace in an empty one; false when the palette should handle it. */
    onKeyDown(event: { key: string; preventDefault(): void }): boolean {
      if (state.level === 'top') return false;
      if (event.key === 'Backspace') {
        const value = picking?.query ?? input?.value ?? '';
        if (value !== '') return false;
        event.preventDefault();
        if (input !== null && entry.first !== null) setEntry(NO_ENTRY);
        else back();
        return true;
      }
      if (event.key === 'Enter' && input !== null && inputRow !== null) {
        event.preventDefault();
        const next = enterField(input.field, entry, input.value);
        setEntry(next.entry);
        dispatch({ type: 'input', value: '' });
        if (next.send !== null)
          run({
            row: inputRow,
            split: splitWish,
            ...(input.optionId === undefined ? {} : { optionId: input.optionId }),
            ...(input.optionLabel === undefined ? {} : { optionLabel: input.optionLabel }),
            inputs: { [input.field.key]: next.send },
          });
        return true;
      }
      return false;
    },
    reset() {
      setEntry(NO_ENTRY);
      setSplitWish(false);
      dispatch({ type: 'reset' });
    },
  };
}
