// Main window: after a sign-in (outside the tour) the user goes on in the
// sources view. The session kept from before is taken up after the first
// screen, when the user may already be elsewhere: that is not a sign-in.
import { openRoute } from '../shell/navigation';
import { useTourStore } from '../shell/tour/tourStore';
import { useAppStore } from '../store/appStore';

interface Followed {
  subscribe(listener: (state: FollowedState, previous: FollowedState) => void): () => void;
}
interface FollowedState {
  user: unknown;
  sessionRestored: boolean;
}

export function followSignIn(
  app: Followed = useAppStore,
  tourActive: () => boolean = () => useTourStore.getState().active,
  open: (route: string) => unknown = openRoute,
): () => void {
  return app.subscribe((state, previous) => {
    if (previous.user || !state.user || state.sessionRestored || tourActive()) return;
    void open('/sources');
  });
}
