import { useLayoutEffect, useRef, type RefObject } from 'react';
import { remember_opener, return_focus } from '../lib/keyboard';

// While `shown`, the layer remembers what had the focus when it opened, and it gives the focus
// back there when it closes from the keyboard. Both in the layout effect itself, not its cleanup:
// React puts back after its changes whatever had the focus before them, so a focus moved during
// the changes would be undone.
export function useFocusReturn(layer: RefObject<HTMLElement | null>, shown: boolean): void {
  const was_shown = useRef(false);
  useLayoutEffect(() => {
    const element = layer.current;
    if (!element) return;
    if (shown) remember_opener(element);
    else if (was_shown.current) return_focus(element);
    was_shown.current = shown;
  }, [layer, shown]);
}
