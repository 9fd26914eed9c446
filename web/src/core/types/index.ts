export * from './machineState';
export type { ConnState, RetrySchedule } from '../reconnectingSocket';
export type { DaemonInfo, DaemonBuild, FleetMark } from '../hello';
export * from './connection';
