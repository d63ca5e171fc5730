import { useCallback } from 'react';
import { useNavigate } from 'react-router';

// Every move replaces the history entry; the page root keys its routes by location, so even a
// move to the path already shown builds the view afresh.
export function useNavigateReplace(): (path: string) => void {
  const navigate = useNavigate();
  return useCallback((path: string) => void navigate(path, { replace: true }), [navigate]);
}
