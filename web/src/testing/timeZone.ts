// Runs a test file's local times in one zone: set while the file's tables are built (their times
// are read in local time) and put back after its last test.
export function inTimeZone(zone: string): void {
  const before = process.env.TZ;
  process.env.TZ = zone;
  afterAll(() => {
    process.env.TZ = before;
  });
}
