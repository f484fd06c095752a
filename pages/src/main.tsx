// The page entry: one script for both windows, which picks its view by the
// label of its own window.
// The shared look first, so that each view's own rules come after it.
import './styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { windowLabel } from './bridge';
import { PopupView } from './PopupView';
import { SettingsView } from './SettingsView';

const label = windowLabel();
const rootElement = document.getElementById('root');
if (rootElement) {
  createRoot(rootElement).render(<StrictMode>{label === 'popup' ? <PopupView /> : <SettingsView />}</StrictMode>);
}
