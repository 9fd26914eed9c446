// The graceful pause: the per-machine state, the provider the shell shares, and the update that
// waits for a pause.

export * from './pauseState';
export * from './usePauseState';
export * from './transports';
export * from './pendingUpdate';
export * from './PauseProvider';
