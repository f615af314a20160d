// Raised when the account's password-reset link brought the user back; the
// set-new-password dialog reads and lowers it.
import { create } from 'zustand';

interface RecoveryState {
  passwordRecovery: boolean;
  setPasswordRecovery: (on: boolean) => void;
}

export const useRecoveryStore = create<RecoveryState>()((set) => ({
  passwordRecovery: false,
  setPasswordRecovery: (on) => set({ passwordRecovery: on }),
}));
