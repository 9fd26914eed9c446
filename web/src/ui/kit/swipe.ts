// The swipe of a session row on the phone: right settles, left opens the snooze choices.

export const SWIPE_LOCK_PX = 12;
export const EDGE_PX = 24;
export const COMMIT_FRACTION = 0.4;
const LOCK_RATIO = 2;

export type SwipeOutcome = 'settle' | 'snooze' | 'cancel';
export type SwipeDirection = 'settle' | 'snooze';
export interface SwipeAvailability {
  settle: boolean;
  snooze: boolean;
}
export interface SwipeMove {
  phase: 'pending' | 'locked' | 'rejected';
  offset: number;
}

export interface SwipeTracker {
  start(x: number, y: number): boolean;
  move(x: number, y: number): SwipeMove;
  end(): SwipeOutcome;
  cancel(): void;
}

/** Decides whether a drag is a sideways swipe, how far the row follows it and what a release does. */
export function createSwipeTracker(
  availability: SwipeAvailability,
  rowWidth: number,
  screenWidth: number,
): SwipeTracker {
  let origin: { x: number; y: number } | null = null;
  let phase: SwipeMove['phase'] = 'pending';
  let offset = 0;
  const reset = () => {
    origin = null;
    phase = 'pending';
    offset = 0;
  };
  return {
    start(x, y) {
      reset();
      if (!availability.settle && !availability.snooze) return false;
      // Presses at the screen's edges belong to the system's back gesture.
      if (x < EDGE_PX || x > screenWidth - EDGE_PX) return false;
      origin = { x, y };
      return true;
    },
    move(x, y) {
      if (!origin || phase === 'rejected') return { phase: 'rejected', offset: 0 };
      const dx = x - origin.x;
      const dy = y - origin.y;
      if (phase === 'pending') {
        if (Math.abs(dx) > SWIPE_LOCK_PX && Math.abs(dx) > LOCK_RATIO * Math.abs(dy))
          phase = 'locked';
        else if (Math.abs(dy) > SWIPE_LOCK_PX) {
          phase = 'rejected';
          return { phase, offset: 0 };
        } else return { phase, offset: 0 };
      }
      offset =
        dx > 0
          ? availability.settle
            ? Math.min(dx, rowWidth)
            : 0
          : availability.snooze
            ? Math.max(dx, -rowWidth)
            : 0;
      return { phase, offset };
    },
    end() {
      const done =
        phase === 'locked' && rowWidth > 0 && Math.abs(offset) >= rowWidth * COMMIT_FRACTION;
      const outcome: SwipeOutcome = done ? (offset > 0 ? 'settle' : 'snooze') : 'cancel';
      reset();
      return outcome;
    },
    cancel: reset,
  };
}
