import { useCallback } from 'react';
import { useLatest } from './use_latest';

// One function for the life of the component that always runs the callback of the last committed
// render: a handler for memoized children that reads the current state without being made again.
export function useStableCallback<A extends unknown[]>(callback: (...args: A) => void): (...args: A) => void {
  const latest = useLatest(callback);
  return useCallback((...args: A) => latest.current(...args), [latest]);
}
