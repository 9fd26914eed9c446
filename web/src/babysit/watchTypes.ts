// The watch's shapes live with the session models.
export * from '../sessions/watchTypes';
