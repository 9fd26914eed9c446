// The Projects section's view choice as its rows read it.

import { createContext, useContext } from 'react';

export type ProjectDensity = 'dense' | 'airy';
export type ProjectLayout = 'tree' | 'flat';
export interface ProjectRowsView {
  density: ProjectDensity;
  layout: ProjectLayout;
}
export const DEFAULT_PROJECT_ROWS: ProjectRowsView = { density: 'dense', layout: 'tree' };

/** The view the rows under the Projects section read; a section drawn without it reads the default. */
export const ProjectRowsContext = createContext<ProjectRowsView>(DEFAULT_PROJECT_ROWS);

export function useProjectRowsView(): ProjectRowsView {
  return useContext(ProjectRowsContext);
}
