// The popover every dropdown, picker and tooltip hangs from: at the end of the body, placed over
// its anchor (or under it), dismissed by a press outside, Escape or the focus leaving.
import {
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from 'react';
import { createPortal } from 'react-dom';
import { trapTab } from './focus';
import { type PopoverAnchor, marginFrom, placeAnchored } from './placement';
import './popover.css';

export interface AnchoredPopoverProps {
  anchor: RefObject<HTMLElement | null> | PopoverAnchor;
  open: boolean;
  onClose: () => void;
  role: string;
  label: string;
  className?: string;
  id?: string;
  modal?: boolean;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  /** Lets the pointer pass through (tooltips). */
  passive?: boolean;
  children?: ReactNode;
}

function resolveAnchor(anchor: AnchoredPopoverProps['anchor']): PopoverAnchor | null {
  return 'current' in anchor ? anchor.current : anchor;
}

export function AnchoredPopover(props: AnchoredPopoverProps) {
  if (!props.open) return null;
  return <OpenPopover {...props} />;
}

function OpenPopover({
  anchor,
  onClose,
  role,
  label,
  className,
  id,
  modal,
  onKeyDown,
  passive,
  children,
}: AnchoredPopoverProps) {
  const surface = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ top: 0, left: 0, side: 'above' as 'above' | 'below' });
  const latestClose = useRef(onClose);
  useEffect(() => {
    latestClose.current = onClose;
  });

  useLayoutEffect(() => {
    let frame = 0;
    const measure = () => {
      frame = 0;
      const element = surface.current;
      if (!element) return;
      const next = placeAnchored({
        anchor: resolveAnchor(anchor)?.getBoundingClientRect() ?? null,
        surface: { width: element.offsetWidth, height: element.offsetHeight },
        viewport: { width: window.innerWidth, height: window.innerHeight },
        margin: marginFrom(document.documentElement),
      });
      setPlace((current) =>
        current.top === next.top && current.left === next.left && current.side === next.side
          ? current
          : next,
      );
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    window.addEventListener('resize', schedule);
    window.addEventListener('scroll', schedule, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', schedule);
      window.removeEventListener('scroll', schedule, true);
    };
  }, [anchor]);

  useEffect(() => {
    // On press, not click, so it is gone before what is under the pointer reacts.
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node;
      if (surface.current?.contains(target) || resolveAnchor(anchor)?.contains(target)) return;
      latestClose.current();
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [anchor]);

  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      event.nativeEvent.stopImmediatePropagation();
      onClose();
      return;
    }
    trapTab(event);
    if (!event.defaultPrevented) onKeyDown?.(event);
  };

  return createPortal(
    <div
      ref={surface}
      id={id}
      role={role}
      aria-label={label}
      aria-modal={modal || undefined}
      className={['popover', passive ? 'popover-passive' : '', className ?? '']
        .filter(Boolean)
        .join(' ')}
      data-placement={place.side}
      style={{ top: place.top, left: place.left }}
      onKeyDown={onKey}
      onBlur={(event) => {
        const next = event.relatedTarget as Node | null;
        if (!next) return;
        if (surface.current?.contains(next) || resolveAnchor(anchor)?.contains(next)) return;
        onClose();
      }}
    >
      {children}
    </div>,
    document.body,
  );
}
