// The workspace shell lives in its own module; the frame mounts it after the rules check.
export { LOCK_BUTTON, Workspace, type WorkspaceProps } from '../workspace/Workspace';
