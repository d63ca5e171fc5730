import { useCallback, useEffect, useRef } from 'react';

// Timeouts owned by a view: whatever is still pending when the view goes is dropped, so a
// delayed action never reaches a view that has been replaced.
export function useViewTimers(): (action: () => void, delay_ms: number) => void {
  const pending = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = pending.current;
    return () => {
      for (const id of timers) clearTimeout(id);
      timers.clear();
    };
  }, []);
  return useCallback((action: () => void, delay_ms: number) => {
    const id = setTimeout(() => {
      pending.current.delete(id);
      action();
    }, delay_ms);
    pending.current.add(id);
  }, []);
}
