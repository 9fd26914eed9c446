/**
 * The front end's layers, lowest first; a room imports only from its own layer or below.
 *
 *   core, records, placeholders   protocol, streams, state tree, words; no React
 *   machines, sessions, workspaces, settings, theme, platform, releases, git, fleet
 *                                 models: they hold and change state and draw nothing (no .tsx)
 *   ui/kit                        the UI kit: controls, dialogs, menus, popovers, lists, glyphs
 *   ui/<feature>, agent, pairing, plugin, artifacts, …
 *                                 views, built from the kit over the models
 *   app/, App.tsx, main.tsx, phone/
 *                                 composition: wires the views into the desktop and phone shells
 *
 * No import circles, in web/src or in tools/devdaemon/src. Tests and test kits may cross layers.
 * `make test` runs this in its lint step: npx depcruise src ../tools/devdaemon/src
 */
// Tests and their kits (beside what they serve, or in testing/) may cross layers.
const tests = ['\\.test\\.(ts|tsx|js)$', '[Tt]est[Kk]it\\.tsx?$', '^src/testing/'];
const low = '^src/(core|records|placeholders)/';
const models = '^src/(machines|sessions|workspaces|settings|theme|platform|releases|git|fleet|pause)/';
const composition = '^src/(app/|phone/|App\\.tsx$|main\\.tsx$)';

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'A circle of imports: move what both sides need into a module both import.',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    {
      name: 'low-layer-stays-low',
      comment: 'core, records and placeholders import only each other, and never React.',
      severity: 'error',
      from: { path: low, pathNot: tests },
      to: { pathNot: [low, '^node_modules/'] },
    },
    {
      name: 'low-layer-no-react',
      comment: 'core, records and placeholders stay free of React.',
      severity: 'error',
      from: { path: low, pathNot: tests },
      to: { path: '^node_modules/(react|react-dom)/' },
    },
    {
      name: 'kit-knows-no-feature',
      comment:
        'The UI kit draws generic pieces: it imports no feature room, agent, app, phone or machines.',
      severity: 'error',
      from: { path: '^src/ui/kit/', pathNot: tests },
      to: { path: ['^src/ui/(?!kit/)', '^src/(agent|app|phone|machines)/'] },
    },
    {
      name: 'models-draw-nothing',
      comment: 'Models import no view: not ui, agent, app, phone, nor any .tsx file.',
      severity: 'error',
      from: { path: models, pathNot: tests },
      to: { path: ['^src/(ui|agent|app|phone)/', '\\.tsx$'] },
    },
    {
      name: 'models-hold-no-view',
      comment: 'A .tsx view does not live in a model room.',
      severity: 'error',
      from: { path: `${models}.*\\.tsx$`, pathNot: tests },
      to: {},
    },
    {
      name: 'only-composition-imports-shells',
      comment: 'Only app/, App.tsx, main.tsx and phone/ import app/ or phone/.',
      severity: 'error',
      from: { path: '^src/', pathNot: [composition, ...tests] },
      to: { path: '^src/(app|phone)/' },
    },
  ],
  options: {
    tsConfig: { fileName: 'tsconfig.json' },
    tsPreCompilationDeps: true,
    doNotFollow: { path: 'node_modules' },
    exclude: { path: ['node_modules', '^\\.\\./appshell/'] },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.mjs', '.json'] },
  },
};
