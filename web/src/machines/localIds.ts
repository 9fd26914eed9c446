// The ids of the machines this client runs itself: the local daemon, and on a Windows desktop
// the daemon inside WSL's native side.

export const LOCAL_MACHINE_ID = 'local';
export const LOCAL_WINDOWS_MACHINE_ID = 'local-windows';

export function isLocalMachineId(id: string): boolean {
  return id === LOCAL_MACHINE_ID || id === LOCAL_WINDOWS_MACHINE_ID;
}
