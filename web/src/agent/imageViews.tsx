// The pictures of the chat: the inline images of agent replies and tool results (fetched through
// the pane's machine), the thumbnail button that opens one, and the one image viewer with its
// filmstrip, copy and save, and zoom and pan by wheel, pinch, double-click, drag and keys.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import { base64ByteLength, canSaveImage, saveImage } from '../platform/saveImage';
import { pngBlobOf, writeImage } from '../platform/imageClipboard';
import { DialogShell } from '../ui/kit/DialogShell';
import { DialogTopContext } from '../ui/kit/dialogStack';
import {
  ChevronLeft,
  ChevronRight,
  CopyGlyph,
  ExpandGlyph,
  ImageGlyph,
  MagnifierGlyph,
  SaveGlyph,
} from '../ui/kit/glyphs';
import type { InlineImage } from '../core/events';
import { fetchInlineImage, inlineImageCache, mediaKey, type MediaSource } from './mediaCache';
import {
  FIT,
  KEY_PAN,
  KEY_STEP,
  clampView,
  isTextTarget,
  panBy,
  pinchView,
  sameView,
  toggleAt,
  wheelFactor,
  wheelPixels,
  zoomAt,
  type Point,
  type ZoomBounds,
  type ZoomView,
} from './zoom';

/** The pane's machine and pane, for the images its feed shows; null when either is unknown. */
export const MediaContext = createContext<MediaSource | null>(null);

export interface ViewerImage {
  src: string;
  name: string;
  media_type: string;
  bytes: number;
}

/** "512 B", "14 KB", "2.4 MB". */
export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const typeWord = (mediaType: string) => mediaType.replace(/^image\//, '').toUpperCase();

/** A button around a thumbnail: "Open " and the label; the expand mark at rest with `badge`. */
export function ImageThumbButton({
  label,
  onOpen,
  badge = false,
  children,
}: {
  label: string;
  onOpen: () => void;
  badge?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="agent-thumb"
      aria-label={`Open ${label}`}
      data-badge={badge || undefined}
      onClick={onOpen}
    >
      {children}
      <span className="agent-thumb-layer" aria-hidden="true">
        <MagnifierGlyph size={18} />
      </span>
      {badge && (
        <span className="agent-thumb-badge" aria-hidden="true">
          <ExpandGlyph size={12} />
        </span>
      )}
    </button>
  );
}

type Loaded =
  { state: 'loading' } | { state: 'loaded'; src: string } | { state: 'failed'; reason: string };

const imageLabel = (image: InlineImage) => image.name ?? image.media_type;

function useInlineImage(source: MediaSource | null, image: InlineImage): Loaded {
  const id = image.id;
  const initial = (): Loaded => {
    if (id === undefined) return { state: 'failed', reason: 'the daemon did not keep it' };
    if (source === null) return { state: 'failed', reason: 'no connection to its machine' };
    const held = inlineImageCache.peek(mediaKey(source, id));
    return held !== undefined ? { state: 'loaded', src: held } : { state: 'loading' };
  };
  const [loaded, setLoaded] = useState<{ key: string; value: Loaded }>(() => ({
    key: '',
    value: initial(),
  }));
  const key = source === null || id === undefined ? '' : mediaKey(source, id);
  const value = loaded.key === key ? loaded.value : initial();
  useEffect(() => {
    if (source === null || id === undefined) return;
    let live = true;
    fetchInlineImage(source, id).then(
      (src) => live && setLoaded({ key, value: { state: 'loaded', src } }),
      (error: unknown) =>
        live &&
        setLoaded({
          key,
          value: {
            state: 'failed',
            reason: error instanceof Error ? error.message : String(error),
          },
        }),
    );
    return () => {
      live = false;
    };
  }, [source, id, key]);
  return value;
}

function InlineImageView({
  image,
  at,
  onLoaded,
  onOpen,
}: {
  image: InlineImage;
  at: number;
  onLoaded: (at: number, src: string | null) => void;
  onOpen: (at: number) => void;
}) {
  const source = useContext(MediaContext);
  const loaded = useInlineImage(source, image);
  const [broken, setBroken] = useState(false);
  const label = imageLabel(image);
  const src = loaded.state === 'loaded' && !broken ? loaded.src : null;
  useEffect(() => onLoaded(at, src), [at, src, onLoaded]);
  if (loaded.state === 'loading') {
    return (
      <span className="agent-image-chip" aria-label={`Loading ${label}`} role="img">
        <ImageGlyph size={14} />
        {label}
      </span>
    );
  }
  if (loaded.state === 'failed' || broken) {
    const reason = broken
      ? 'it could not be drawn'
      : loaded.state === 'failed'
        ? loaded.reason
        : '';
    const text = `Image unavailable: ${reason}`;
    return (
      <span className="agent-image-chip agent-image-failed" role="img" aria-label={text}>
        <ImageGlyph size={14} />
        {text}
      </span>
    );
  }
  return (
    <ImageThumbButton label={label} onOpen={() => onOpen(at)} badge>
      <img
        className="agent-thumb-image"
        src={loaded.src}
        alt={label}
        onError={() => setBroken(true)}
      />
    </ImageThumbButton>
  );
}

/** The images of one reply or tool result; opening one shows every image loaded at that moment. */
export function InlineImages({ images }: { images: readonly InlineImage[] | undefined }) {
  const viewer = useImageViewer();
  const loadedRef = useRef<(string | null)[]>([]);
  const noteLoaded = useCallback((at: number, src: string | null) => {
    loadedRef.current[at] = src;
  }, []);
  const open = useCallback(
    (at: number) => {
      if (images === undefined) return;
      const list: ViewerImage[] = [];
      let start = 0;
      images.forEach((image, i) => {
        const src = loadedRef.current[i];
        if (src === null || src === undefined) return;
        if (i === at) start = list.length;
        list.push({
          src,
          name: imageLabel(image),
          media_type: image.media_type,
          bytes: image.bytes > 0 ? image.bytes : base64ByteLength(src.slice(src.indexOf(',') + 1)),
        });
      });
      if (list.length > 0) viewer.open(list, start);
    },
    [images, viewer],
  );
  if (images === undefined || images.length === 0) return null;
  return (
    <div className="agent-images">
      {images.map((image, i) => (
        <InlineImageView
          key={image.id ?? `${i}:${image.media_type}`}
          image={image}
          at={i}
          onLoaded={noteLoaded}
          onOpen={open}
        />
      ))}
      {viewer.element}
    </div>
  );
}

// ---- The viewer ----------------------------------------------------------------------------

const STATUS_MS = 2000;
export const VIEWER_KEYS =
  'Left and Right arrows step, wheel, double-click or + and - zoom, drag or Shift with an arrow pans, 0 fits, Esc closes';

/** Opens the viewer on a frozen list; `onClosed` runs after it has gone. */
export function useImageViewer(onClosed?: () => void): {
  open: (images: readonly ViewerImage[], start?: number) => void;
  element: ReactNode;
} {
  const [shown, setShown] = useState<{ images: ViewerImage[]; start: number } | null>(null);
  const closedRef = useRef(onClosed);
  useEffect(() => {
    closedRef.current = onClosed;
  });
  const wasOpen = useRef(false);
  useEffect(() => {
    if (shown === null && wasOpen.current) closedRef.current?.();
    wasOpen.current = shown !== null;
  }, [shown]);
  const open = useCallback((images: readonly ViewerImage[], start = 0) => {
    if (images.length > 0) setShown({ images: [...images], start });
  }, []);
  const element =
    shown === null ? null : (
      <ImageViewer images={shown.images} start={shown.start} onClose={() => setShown(null)} />
    );
  return { open, element };
}

interface Measured {
  bounds: ZoomBounds;
  rect: DOMRect;
}

export function ImageViewer({
  images,
  start,
  onClose,
}: {
  images: readonly ViewerImage[];
  start: number;
  onClose: () => void;
}) {
  const [index, setIndex] = useState(() => Math.min(Math.max(0, start), images.length - 1));
  const image = images[index]!;
  const [view, setView] = useState<ZoomView>(FIT);
  const [actual, setActual] = useState(false);
  const [natural, setNatural] = useState<{ w: number; h: number } | null>(null);
  const [status, setStatus] = useState<{ index: number; text: string } | null>(null);
  const stage = useRef<HTMLDivElement>(null);
  const picture = useRef<HTMLImageElement>(null);
  // The pointers down on the stage (the first two; a third is ignored), and a pinch's start.
  const pointers = useRef(new Map<number, Point>());
  const pinch = useRef<{ start: ZoomView; from: [Point, Point] } | null>(null);
  const [dragging, setDragging] = useState(false);

  // Another image starts at fit, also when coming back to one seen before.
  const show = (next: number) => {
    if (next < 0 || next >= images.length || next === index) return;
    setIndex(next);
    setView(FIT);
    setActual(false);
    setNatural(null);
  };

  const measure = (): Measured | null => {
    const s = stage.current;
    const img = picture.current;
    if (s === null || img === null) return null;
    const rect = s.getBoundingClientRect();
    return {
      rect,
      bounds: {
        stageWidth: s.clientWidth,
        stageHeight: s.clientHeight,
        imageWidth: img.offsetWidth,
        imageHeight: img.offsetHeight,
      },
    };
  };
  const change = (next: (current: ZoomView, m: Measured) => ZoomView) => {
    const m = measure();
    if (m === null) return;
    setView((current) => {
      const result = next(current, m);
      return sameView(result, current) ? current : result;
    });
    setActual(false);
  };
  const centre = (m: Measured) => ({ x: 0, y: 0, rect: m.rect });
  // A pointer that lifts ends a pinch; the one left down pans on from where it is.
  const lift = (id: number) => {
    if (!pointers.current.delete(id)) return;
    pinch.current = null;
    setDragging(pointers.current.size === 1 && view.scale > 1);
  };
  const pointOf = (m: Measured, clientX: number, clientY: number) => ({
    x: clientX - (m.rect.left + m.rect.width / 2),
    y: clientY - (m.rect.top + m.rect.height / 2),
  });

  // A resize of the stage clamps the view again.
  useLayoutEffect(() => {
    const s = stage.current;
    if (s === null || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const m = measure();
      if (m !== null) setView((v) => clampView(v, m.bounds));
    });
    observer.observe(s);
    return () => observer.disconnect();
  });

  useEffect(() => {
    if (status === null) return;
    const timer = window.setTimeout(() => setStatus(null), STATUS_MS);
    return () => window.clearTimeout(timer);
  }, [status]);

  const isTop = useContext(DialogTopContext);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!isTop || event.ctrlKey || event.altKey || event.metaKey) return;
    let handled = true;
    if ((event.key === '+' || event.key === '=') && !isTextTarget(event.target)) {
      change((v, m) => zoomAt(v, KEY_STEP, centre(m), m.bounds));
    } else if (event.key === '-' && !isTextTarget(event.target)) {
      change((v, m) => zoomAt(v, 1 / KEY_STEP, centre(m), m.bounds));
    } else if (event.key === '0' && !isTextTarget(event.target)) {
      setView(FIT);
      setActual(false);
    } else if (event.shiftKey && event.key.startsWith('Arrow')) {
      if (view.scale <= 1) return;
      const dx = event.key === 'ArrowLeft' ? KEY_PAN : event.key === 'ArrowRight' ? -KEY_PAN : 0;
      const dy = event.key === 'ArrowUp' ? KEY_PAN : event.key === 'ArrowDown' ? -KEY_PAN : 0;
      change((v, m) => panBy(v, dx, dy, m.bounds));
    } else if (event.key === 'ArrowLeft') {
      show(index - 1);
    } else if (event.key === 'ArrowRight') {
      show(index + 1);
    } else {
      handled = false;
    }
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  // Every wheel over the viewer is taken: the page behind never scrolls.
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = root.current;
    if (el === null) return;
    const onWheel = (event: WheelEvent) => {
      const target = event.target as Element | null;
      const strip = target?.closest('.agent-viewer-strip');
      if (strip) {
        event.preventDefault();
        strip.scrollLeft += event.deltaX !== 0 ? event.deltaX : event.deltaY;
        return;
      }
      if (!target?.closest('.agent-viewer-stage')) {
        event.preventDefault();
        return;
      }
      if (actual && !event.ctrlKey) return;
      event.preventDefault();
      if (event.deltaY === 0) return;
      const m = measure();
      if (m === null) return;
      const factor = wheelFactor(wheelPixels(event), event.ctrlKey);
      const point = pointOf(m, event.clientX, event.clientY);
      setView((v) => {
        const next = zoomAt(v, factor, point, m.bounds);
        return sameView(next, v) ? v : next;
      });
      setActual(false);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  });

  const copy = () => {
    const at = index;
    // The write starts inside the click; the encoding finishes behind it.
    void writeImage(pngBlobOf(image.src, picture.current)).then((ok) => {
      if (!ok) console.warn('image viewer: copy failed', image.name, image.media_type);
      setStatus({ index: at, text: ok ? 'Copied' : "Couldn't copy" });
    });
  };
  const save = () => {
    const at = index;
    void saveImage({ src: image.src, name: image.name, media_type: image.media_type }).then(
      (outcome) => {
        if (outcome === 'cancelled') return;
        setStatus({ index: at, text: outcome === 'saved' ? 'Saved' : "Couldn't save" });
      },
    );
  };

  const meta = [
    natural !== null ? `${natural.w} x ${natural.h}` : null,
    typeWord(image.media_type),
    sizeLabel(image.bytes),
  ]
    .filter((part): part is string => part !== null)
    .join(' · ');
  const zoomed = view.scale > 1;
  const transform = `translate(${view.x}px, ${view.y}px) scale(${view.scale})`;

  return (
    <DialogShell
      title={image.name}
      width="wide"
      scrim="base"
      closable
      onCancel={onClose}
      onScrimPress={onClose}
      panelClass="agent-viewer-panel"
    >
      <div className="agent-viewer" ref={root} onKeyDown={onKeyDown} tabIndex={-1}>
        <div className="agent-viewer-main">
          <button
            type="button"
            className="agent-viewer-step"
            aria-label="Previous image"
            aria-disabled={index === 0 || undefined}
            onClick={() => show(index - 1)}
          >
            <ChevronLeft size={20} />
          </button>
          <div
            ref={stage}
            className="agent-viewer-stage"
            data-actual={actual || undefined}
            data-dragging={dragging || undefined}
            role={actual ? 'region' : undefined}
            aria-label={
              actual ? 'Image at actual size, scrollable with Shift and the arrow keys' : undefined
            }
            tabIndex={actual ? 0 : undefined}
            onDoubleClick={(event) => {
              const m = measure();
              if (m === null || actual) return;
              const point = pointOf(m, event.clientX, event.clientY);
              change((v) => toggleAt(v, point, m.bounds));
            }}
            onPointerDown={(event) => {
              const down = pointers.current;
              if (event.button !== 0 || actual || down.size >= 2) return;
              event.currentTarget.setPointerCapture(event.pointerId);
              down.set(event.pointerId, { x: event.clientX, y: event.clientY });
              if (down.size === 2) {
                const [a, b] = [...down.values()] as [Point, Point];
                pinch.current = { start: view, from: [a, b] };
              }
              setDragging(down.size === 1 && zoomed);
            }}
            onPointerMove={(event) => {
              const down = pointers.current;
              const was = down.get(event.pointerId);
              if (was === undefined) return;
              const now = { x: event.clientX, y: event.clientY };
              down.set(event.pointerId, now);
              const gesture = pinch.current;
              if (gesture !== null) {
                const [a, b] = [...down.values()] as [Point, Point];
                change((_, m) => pinchView({ ...gesture, to: [a, b] }, m.bounds));
              } else if (zoomed) {
                change((v, m) => panBy(v, now.x - was.x, now.y - was.y, m.bounds));
              }
            }}
            onPointerUp={(event) => lift(event.pointerId)}
            onPointerCancel={(event) => lift(event.pointerId)}
          >
            <img
              ref={picture}
              className="agent-viewer-image"
              src={image.src}
              alt={image.name}
              draggable={false}
              style={actual ? undefined : { transform }}
              onLoad={(event) =>
                setNatural({
                  w: event.currentTarget.naturalWidth,
                  h: event.currentTarget.naturalHeight,
                })
              }
            />
          </div>
          <button
            type="button"
            className="agent-viewer-step"
            aria-label="Next image"
            aria-disabled={index === images.length - 1 || undefined}
            onClick={() => show(index + 1)}
          >
            <ChevronRight size={20} />
          </button>
        </div>
        {images.length > 1 && (
          <div className="agent-viewer-strip">
            {images.map((item, i) => (
              <button
                key={i}
                type="button"
                className="agent-viewer-film"
                aria-label={`Show ${item.name}`}
                aria-current={i === index || undefined}
                onClick={() => show(i)}
              >
                <img src={item.src} alt="" />
              </button>
            ))}
          </div>
        )}
        <div className="agent-viewer-foot">
          <span className="agent-viewer-meta">{meta}</span>
          <span className="agent-viewer-status" role="status" aria-live="polite">
            {status !== null && status.index === index ? status.text : ''}
          </span>
          <span className="agent-viewer-actions">
            <span role="group" aria-label="Zoom" className="agent-viewer-zoom">
              <button
                type="button"
                className="button"
                aria-pressed={!actual && !zoomed}
                onClick={() => {
                  setView(FIT);
                  setActual(false);
                }}
              >
                Fit
              </button>
              <button
                type="button"
                className="button"
                aria-pressed={actual}
                onClick={() => {
                  setView(FIT);
                  setActual(true);
                }}
              >
                100%
              </button>
            </span>
            <button type="button" className="button" onClick={copy}>
              <CopyGlyph size={14} /> Copy image
            </button>
            {canSaveImage() && (
              <button type="button" className="button" onClick={save}>
                <SaveGlyph size={14} /> Save image
              </button>
            )}
          </span>
        </div>
        <p className="agent-viewer-keys">{VIEWER_KEYS}</p>
      </div>
    </DialogShell>
  );
}
