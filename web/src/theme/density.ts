// Density packs: every metric of the user interface, and the one place raw pixel values live.
// Style rules read the compiled custom properties ("--space-md", "--layout-sidebar-width", ...).

export type Density = 'airy' | 'dense';
export const DENSITIES: readonly Density[] = ['airy', 'dense'];

type Metrics<K extends string> = Readonly<Record<K, string>>;

export type LayoutKey =
  | 'sidebarWidth'
  | 'headerHeight'
  | 'timeGutter'
  | 'feedMeasure'
  | 'feedMaxWidth'
  | 'feedFullBelow'
  | 'feedProseWidth'
  | 'sessionRowHeight'
  | 'activeRowHeight'
  | 'airySessionRowHeight'
  | 'activeEntryHeight'
  | 'workspaceRowHeight'
  | 'workspaceHeadHeight'
  | 'controlHeight'
  | 'drawerWidth'
  | 'tapTarget'
  | 'agentRowHeight'
  | 'contextBarWidth'
  | 'contextBarHeight'
  | 'pinRailWidth'
  | 'pinChipSize'
  | 'pinBadgeSize'
  | 'pinPreviewWidth'
  | 'thumbWidth'
  | 'thumbHeight'
  | 'popoverWidth'
  | 'commandButtonWidth'
  | 'stateDot'
  | 'limitBarHeight'
  | 'limitTickHeight'
  | 'sheetHandleWidth'
  | 'phoneRowHeight'
  | 'pickerWidth'
  | 'paletteWidth'
  | 'paletteDetailWidth'
  | 'paletteTop'
  | 'cardDetailMaxHeight'
  | 'dialogListMaxHeight'
  | 'sheetWidth'
  | 'sheetWidthNarrow'
  | 'sheetWidthWide'
  | 'startSheetMaxHeight'
  | 'fleetMatrixSettingWidth'
  | 'fleetMatrixDefaultWidth'
  | 'fleetMatrixMachineWidth'
  | 'viewerWidth'
  | 'viewerStageHeight'
  | 'panelTabLabelMax'
  | 'fieldHeight'
  | 'sheetBarHeight'
  | 'sheetTickHeight'
  | 'weeklyChartHeight'
  | 'tipWidth'
  | 'gitListWidth'
  | 'gitSheetHeight'
  | 'gitGraphRowHeight'
  | 'gitGraphLaneWidth'
  | 'diffGutterWidth'
  | 'swatchHeight'
  | 'phoneSettingsRow'
  | 'extraKeyHeight'
  | 'paneGap'
  | 'scrollbarWidth'
  | 'settingsWidth'
  | 'railWidth'
  | 'railButton';

export interface DensityPack {
  id: Density;
  name: string;
  type: { size: Metrics<'xxs' | 'xs' | 'sm' | 'md' | 'lg' | 'xl' | 'xxl'> };
  spacing: Metrics<'xs' | 'sm' | 'md' | 'lg' | 'xl' | 'xxl'>;
  radii: Metrics<'sm' | 'md' | 'lg' | 'xl' | 'pill'>;
  borderWidth: Metrics<'hairline' | 'accent'>;
  layout: Metrics<LayoutKey>;
  opacity: Metrics<'frozen'>;
  motion: Metrics<'durationSlow' | 'durationHighlight' | 'easeLinear'>;
  glass: Metrics<'panelAlpha' | 'cardAlpha' | 'composerAlpha' | 'blurLg' | 'blurMd' | 'blurSm'>;
}

export const DENSITY_PACKS: Readonly<Record<Density, DensityPack>> = Object.freeze({
  airy: {
    id: 'airy',
    name: 'Airy',
    type: {
      size: {
        xxs: '10px',
        xs: '11px',
        sm: '12px',
        md: '13px',
        lg: '14px',
        xl: '16px',
        xxl: '20px',
      },
    },
    spacing: {
      xs: '2px',
      sm: '4px',
      md: '8px',
      lg: '12px',
      xl: '16px',
      xxl: '24px',
    },
    radii: {
      sm: '4px',
      md: '8px',
      lg: '10px',
      xl: '14px',
      pill: '999px',
    },
    borderWidth: {
      hairline: '1px',
      accent: '2px',
    },
    layout: {
      sidebarWidth: '272px',
      headerHeight: '56px',
      timeGutter: '68px',
      feedMeasure: '92%',
      feedMaxWidth: '1180px',
      feedFullBelow: '640px',
      feedProseWidth: '760px',
      sessionRowHeight: '32px',
      activeRowHeight: '34px',
      airySessionRowHeight: '66px',
      activeEntryHeight: '58px',
      workspaceRowHeight: '30px',
      workspaceHeadHeight: '44px',
      controlHeight: '28px',
      drawerWidth: '320px',
      tapTarget: '44px',
      agentRowHeight: '30px',
      contextBarWidth: '64px',
      contextBarHeight: '4px',
      pinRailWidth: '40px',
      pinChipSize: '26px',
      pinBadgeSize: '16px',
      pinPreviewWidth: '280px',
      thumbWidth: '88px',
      thumbHeight: '56px',
      popoverWidth: '300px',
      commandButtonWidth: '56px',
      stateDot: '7px',
      limitBarHeight: '5px',
      limitTickHeight: '11px',
      sheetHandleWidth: '36px',
      phoneRowHeight: '56px',
      pickerWidth: '340px',
      paletteWidth: '840px',
      paletteDetailWidth: '256px',
      paletteTop: '56px',
      cardDetailMaxHeight: '240px',
      dialogListMaxHeight: '40vh',
      sheetWidth: '540px',
      sheetWidthNarrow: '440px',
      sheetWidthWide: '920px',
      startSheetMaxHeight: '880px',
      fleetMatrixSettingWidth: '240px',
      fleetMatrixDefaultWidth: '136px',
      fleetMatrixMachineWidth: '116px',
      viewerWidth: '1280px',
      viewerStageHeight: '560px',
      panelTabLabelMax: '180px',
      fieldHeight: '34px',
      sheetBarHeight: '8px',
      sheetTickHeight: '16px',
      weeklyChartHeight: '72px',
      tipWidth: '232px',
      gitListWidth: '300px',
      gitSheetHeight: '560px',
      gitGraphRowHeight: '32px',
      gitGraphLaneWidth: '16px',
      diffGutterWidth: '44px',
      swatchHeight: '72px',
      phoneSettingsRow: '52px',
      extraKeyHeight: '38px',
      paneGap: '10px',
      scrollbarWidth: '10px',
      settingsWidth: '880px',
      railWidth: '48px',
      railButton: '40px',
    },
    opacity: {
      frozen: '0.55',
    },
    motion: {
      durationSlow: '3s',
      durationHighlight: '2s',
      easeLinear: 'linear',
    },
    glass: {
      panelAlpha: '52%',
      cardAlpha: '50%',
      composerAlpha: '62%',
      blurLg: '24px',
      blurMd: '16px',
      blurSm: '10px',
    },
  },
  dense: {
    id: 'dense',
    name: 'Dense',
    type: {
      size: {
        xxs: '10px',
        xs: '10.5px',
        sm: '11px',
        md: '12px',
        lg: '12.5px',
        xl: '14px',
        xxl: '18px',
      },
    },
    spacing: {
      xs: '2px',
      sm: '4px',
      md: '6px',
      lg: '8px',
      xl: '12px',
      xxl: '16px',
    },
    radii: {
      sm: '3px',
      md: '4px',
      lg: '6px',
      xl: '8px',
      pill: '999px',
    },
    borderWidth: {
      hairline: '1px',
      accent: '2px',
    },
    layout: {
      sidebarWidth: '236px',
      headerHeight: '44px',
      timeGutter: '64px',
      feedMeasure: '100%',
      feedMaxWidth: 'none',
      feedFullBelow: '0px',
      feedProseWidth: 'none',
      sessionRowHeight: '26px',
      activeRowHeight: '26px',
      airySessionRowHeight: '56px',
      activeEntryHeight: '46px',
      workspaceRowHeight: '26px',
      workspaceHeadHeight: '26px',
      controlHeight: '24px',
      drawerWidth: '300px',
      tapTarget: '44px',
      agentRowHeight: '26px',
      contextBarWidth: '56px',
      contextBarHeight: '4px',
      pinRailWidth: '36px',
      pinChipSize: '22px',
      pinBadgeSize: '14px',
      pinPreviewWidth: '260px',
      thumbWidth: '72px',
      thumbHeight: '48px',
      popoverWidth: '280px',
      commandButtonWidth: '52px',
      stateDot: '6px',
      limitBarHeight: '4px',
      limitTickHeight: '9px',
      sheetHandleWidth: '36px',
      phoneRowHeight: '44px',
      pickerWidth: '320px',
      paletteWidth: '760px',
      paletteDetailWidth: '240px',
      paletteTop: '40px',
      cardDetailMaxHeight: '200px',
      dialogListMaxHeight: '40vh',
      sheetWidth: '520px',
      sheetWidthNarrow: '420px',
      sheetWidthWide: '880px',
      startSheetMaxHeight: '880px',
      fleetMatrixSettingWidth: '224px',
      fleetMatrixDefaultWidth: '128px',
      fleetMatrixMachineWidth: '108px',
      viewerWidth: '1200px',
      viewerStageHeight: '520px',
      panelTabLabelMax: '160px',
      fieldHeight: '24px',
      sheetBarHeight: '6px',
      sheetTickHeight: '12px',
      weeklyChartHeight: '56px',
      tipWidth: '216px',
      gitListWidth: '280px',
      gitSheetHeight: '520px',
      gitGraphRowHeight: '28px',
      gitGraphLaneWidth: '14px',
      diffGutterWidth: '40px',
      swatchHeight: '56px',
      phoneSettingsRow: '46px',
      extraKeyHeight: '34px',
      paneGap: '8px',
      scrollbarWidth: '8px',
      settingsWidth: '760px',
      railWidth: '40px',
      railButton: '32px',
    },
    opacity: {
      frozen: '0.55',
    },
    motion: {
      durationSlow: '3s',
      durationHighlight: '2s',
      easeLinear: 'linear',
    },
    glass: {
      panelAlpha: '100%',
      cardAlpha: '100%',
      composerAlpha: '100%',
      blurLg: '0px',
      blurMd: '0px',
      blurSm: '0px',
    },
  },
});

/** The density a stored or untrusted value names; anything else is "airy". */
export function densityById(value: unknown): Density {
  return value === 'dense' ? 'dense' : 'airy';
}
