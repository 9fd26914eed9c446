// The themed hint: the page's own surface, faster than a browser title and able to hold a key chip.
import {
  type FocusEvent,
  type KeyboardEvent,
  type PointerEvent,
  type ReactElement,
  type ReactNode,
  type Ref,
  cloneElement,
  useEffect,
  useId,
  useRef,
  useState,
} from 'react';
import { AnchoredPopover } from './AnchoredPopover';

export const TOOLTIP_OPEN_DELAY_MS = 140;

type TriggerProps = {
  ref?: Ref<HTMLElement>;
  'aria-describedby'?: string;
  onPointerEnter?: (event: PointerEvent<HTMLElement>) => void;
  onPointerLeave?: (event: PointerEvent<HTMLElement>) => void;
  onPointerDown?: (event: PointerEvent<HTMLElement>) => void;
  onFocus?: (event: FocusEvent<HTMLElement>) => void;
  onBlur?: (event: FocusEvent<HTMLElement>) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLElement>) => void;
};

export interface TooltipProps {
  content: ReactNode;
  delay?: number;
  children: ReactElement<TriggerProps>;
}

function assignRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === 'function') ref(value);
  else if (ref) (ref as { current: T | null }).current = value;
}

/** Wraps one trigger element; its own handlers run first and its own reference is kept. */
export function Tooltip({ content, delay = TOOLTIP_OPEN_DELAY_MS, children }: TooltipProps) {
  const trigger = useRef<HTMLElement | null>(null);
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const latched = useRef(false);
  const hintId = useId();
  const own = children.props;
  useEffect(() => () => clearTimeout(timer.current), []);

  const show = (after: number) => {
    clearTimeout(timer.current);
    if (after <= 0) setOpen(true);
    else timer.current = setTimeout(() => setOpen(true), after);
  };
  const hide = () => {
    clearTimeout(timer.current);
    setOpen(false);
  };
  const nothing = content === null || content === undefined;
  const describedBy =
    open && !nothing
      ? [own['aria-describedby'], hintId].filter(Boolean).join(' ')
      : own['aria-describedby'];

  return (
    <>
      {/* The handlers read the refs only when their events fire. */}
      {/* eslint-disable-next-line react-hooks/refs */}
      {cloneElement(children, {
        ref: (element: HTMLElement | null) => {
          trigger.current = element;
          assignRef(own.ref, element);
        },
        'aria-describedby': describedBy,
        onPointerEnter: (event) => {
          own.onPointerEnter?.(event);
          show(delay);
        },
        onPointerLeave: (event) => {
          own.onPointerLeave?.(event);
          hide();
        },
        onPointerDown: (event) => {
          own.onPointerDown?.(event);
          latched.current = true;
          hide();
        },
        onFocus: (event) => {
          own.onFocus?.(event);
          const from = event.relatedTarget as Node | null;
          if (from && event.currentTarget.contains(from)) return;
          if (!latched.current) show(0);
        },
        onBlur: (event) => {
          own.onBlur?.(event);
          hide();
          const element = event.currentTarget;
          const expanded = element.getAttribute('aria-expanded');
          const unknownState = element.hasAttribute('aria-haspopup') && expanded === null;
          if (expanded !== 'true' && !unknownState) latched.current = false;
        },
        onKeyDown: (event) => {
          own.onKeyDown?.(event);
          if (event.key === 'Enter' || event.key === ' ') {
            latched.current = true;
            hide();
          } else if (event.key === 'Escape') {
            hide();
          }
        },
      })}
      <AnchoredPopover
        anchor={trigger}
        open={open && !nothing}
        onClose={hide}
        role="tooltip"
        label=""
        id={hintId}
        className="tooltip"
        passive
      >
        {content}
      </AnchoredPopover>
    </>
  );
}
