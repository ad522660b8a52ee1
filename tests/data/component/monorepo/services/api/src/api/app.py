import requests

from .models import User


class App:
    user: User
